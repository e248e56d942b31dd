#pragma once

#include <mutex>
#include <string>

namespace zelcs {

// Small file helpers of the stand-in service. Paths are UTF-16; contents UTF-8.

// Writes through a temporary file that replaces the target, creating parent folders.
bool WriteFileAtomic(const std::wstring& path, const std::string& content);
bool ReadWholeFile(const std::wstring& path, std::string& content);
bool FileExists(const std::wstring& path);

std::wstring ParentFolder(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
std::wstring Join(const std::wstring& folder, const std::wstring& name);

// A single file-name component that cannot leave its folder or name a device: names come
// from received events, so nothing else is ever used as a file name.
bool IsPlainFileName(const std::string& name);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// Appends whole lines to a file that other processes may read while it grows.
class LineLog {
 public:
  explicit LineLog(std::wstring path) : path_(std::move(path)) {}
  void Append(const std::string& line);

 private:
  std::wstring path_;
  std::mutex lock_;
};

}  // namespace zelcs
