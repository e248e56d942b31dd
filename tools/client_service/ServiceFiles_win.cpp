/*
 * Win32 helpers that convert text, split and join paths, vet file names, and read, replace or
 * append to files. Replacing a file goes through a temporary beside it, while LineLog reopens its
 * file for every line; both create the parent folder first. Errors come back as false, except that
 * LineLog::Append drops a line it cannot write. The LineLog mutex is the only lock, so the free
 * functions rely on file sharing modes alone.
 */
#include "ServiceFiles.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "foundation/ScopedHandle.h"

namespace zelcs {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. The explicit length keeps embedded NULs and counts no
  // terminator, and since a length of 0 is an error to the API, empty text returned earlier.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                              0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring ParentFolder(const std::wstring& path) {
  // "C:\a\b.txt" gives "C:\a", and a bare name gives an empty folder, which Join turns back into
  // the bare name.
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A folder of that name counts as no file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadWholeFile(const std::wstring& path, std::string& content) {
  content.clear();
  zel::ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  char chunk[4096];
  DWORD got = 0;
  bool ok = true;
  // A successful read of 0 bytes is the end of the file; a failed read ends the loop with ok
  // false, leaving the bytes read so far in content.
  while ((ok = ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) != FALSE) && got > 0) {
    content.append(chunk, got);
  }
  return ok;
}

bool WriteFileAtomic(const std::wstring& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(ParentFolder(path), ec);
  // Same folder means same volume, so the final move is a rename and not a copy.
  std::wstring temp = path + L".cs-saving";
  bool ok = false;
  {
    // Share mode 0 makes a second writer of the same target fail here. It returns without deleting
    // the temporary, which may belong to the first writer.
    zel::ScopedFileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    ok = content.empty() || (WriteFile(file.Get(), content.data(),
                                       static_cast<DWORD>(content.size()), &written, nullptr) &&
                             written == content.size());
  }
  // The inner block has closed the handle by now; while open without sharing, it would block this
  // rename.
  if (ok) ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos) {
    return false;
  }
  for (unsigned char c : name) {
    // Bytes from 0x80 up pass, so UTF-8 names are accepted. The colon would name a drive or an
    // alternate stream.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      return false;
    }
  }
  // Device names stay devices whatever extension follows them.
  std::string stem = name.substr(0, name.find('.'));
  // "nul.tar.gz" is cut to "nul" and compared as "NUL"; "aux .txt" loses its space below and
  // matches "AUX".
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
  static const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return false;
  }
  // "COM1" is refused, but "COM10" has five characters and passes.
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '0' && stem[3] <= '9') {
    return false;
  }
  // Windows strips trailing dots and spaces, so such a name would reach a different file.
  return name.back() != '.' && name.back() != ' ';
}

void LineLog::Append(const std::string& line) {
  std::lock_guard<std::mutex> guard(lock_);
  std::error_code ec;
  std::filesystem::create_directories(ParentFolder(path_), ec);
  // Append-only access puts each write at the current end of the file, even if another process has
  // added to it meanwhile.
  zel::ScopedFileHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  // The newline joins the text so that one write carries the whole line.
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace zelcs
