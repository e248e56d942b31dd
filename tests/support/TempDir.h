#pragma once

#include <string>

namespace zel::test {

// A fresh folder under the process's temporary folder, removed with everything in it when the
// object goes away. Tests keep their data here, never in the user's profile.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring Join(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// The folder of the running test exe, where fixtures are built.
std::wstring ExeDirectory();

}  // namespace zel::test
