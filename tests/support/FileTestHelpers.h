#pragma once

#include <string>
#include <vector>

namespace zel::test {

// Whether anything (file or folder) stands at path.
bool Exists(const std::wstring& path);

// The first 64 KiB of a file, opened with every sharing mode; "<missing>" when it cannot be
// opened.
std::string ReadRaw(const std::wstring& path);

// Names in a folder, "." and ".." left out.
std::vector<std::wstring> List(const std::wstring& folder);

// Makes link a new folder that is a junction to target; false where junctions are not
// supported.
bool MakeJunction(const std::wstring& link, const std::wstring& target);

// Changes the process's current folder for one test.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const std::wstring& path);
  ~CurrentDirectoryScope();
  CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
  CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

 private:
  std::wstring old_;
};

}  // namespace zel::test
