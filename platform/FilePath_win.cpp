#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <winnetwk.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SeamSlot.h"
#include "foundation/WindowsError.h"
#include "platform/FilePath.h"

namespace zel {
namespace {

// Buffers start at the sizes the platform usually needs and grow when it reports a longer
// path, so a long path is never returned cut.
constexpr DWORD kModulePathChars = 260;
constexpr DWORD kTempPathChars = 260;
constexpr DWORD kCurrentDirectoryChars = 1040;
// A universal name longer than this is not a path any share can have.
constexpr DWORD kMaxUniversalNameBytes = 64 * 1024;

FilePath QueryKnownFolder(KnownFolder folder) {
  const KNOWNFOLDERID* id = nullptr;
  switch (folder) {
    case KnownFolder::kLocalAppData: id = &FOLDERID_LocalAppData; break;
    case KnownFolder::kRoamingAppData: id = &FOLDERID_RoamingAppData; break;
    case KnownFolder::kProgramData: id = &FOLDERID_ProgramData; break;
    case KnownFolder::kProgramFilesCommon: id = &FOLDERID_ProgramFilesCommon; break;
  }
  if (!id) return FilePath();
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(*id, 0, nullptr, &raw);
  // The text is the caller's to free even when the call fails.
  ScopedCoTaskMemory owned(raw);
  if (FAILED(hr) || !raw) {
    LogWindowsError("QueryKnownFolder", "SHGetKnownFolderPath", static_cast<u32>(hr));
    return FilePath();
  }
  return FilePath(raw);
}

unsigned long QueryUniversalName(const wchar_t* localPath, unsigned long level, void* buffer,
                                 unsigned long* size) {
  return WNetGetUniversalNameW(localPath, level, buffer, size);
}

FilePathApi CurrentApi() {
  static const FilePathApi real = {&QueryKnownFolder, &QueryUniversalName};
  return InstalledOrReal(real, &FilePathApi::knownFolder, &FilePathApi::universalName);
}

// Any code address inside this library.
void AnchorInThisModule() {}

// An empty path gives the same sentinel as a failed query, so callers have one value to test.
DWORD ReadAttributes(const FilePath& path) {
  if (path.IsEmpty()) return INVALID_FILE_ATTRIBUTES;
  // INVALID_FILE_ATTRIBUTES is the answer "not there" of the questions asked with it.
  return GetFileAttributesW(path.CStr());
}

}  // namespace

// Returns the table that was installed before, which lets a test put it back afterwards.
FilePathApi SetFilePathApiForTesting(FilePathApi api) {
  return SeamSlotOf<FilePathApi>().Exchange(api);
}

bool ToUniversalPath(FilePath& path) {
  const std::wstring& text = path.Value();
  if (text.size() < 2 || text[1] != L':') return false;
  auto query = CurrentApi().universalName;
  // A zero-size buffer asks for the size; a local drive answers with an error instead.
  BYTE probe[sizeof(UNIVERSAL_NAME_INFOW)] = {};
  unsigned long size = 0;
  // Any other answer, mostly ERROR_NOT_CONNECTED for a local drive, means no universal name.
  if (query(text.c_str(), UNIVERSAL_NAME_INFO_LEVEL, probe, &size) != ERROR_MORE_DATA) return false;
  if (size < sizeof(UNIVERSAL_NAME_INFOW) || size > kMaxUniversalNameBytes) return false;
  std::vector<BYTE> buffer(size);
  const unsigned long status =
      query(text.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
  if (status != NO_ERROR) {
    LogWindowsError("ToUniversalPath", "WNetGetUniversalNameW", status);
    return false;
  }
  const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
  if (!info->lpUniversalName || !*info->lpUniversalName) return false;
  path = FilePath(info->lpUniversalName);
  return true;
}

// Both sides are normalized first, then compared without regard to case; 0 means the same path,
// and the sign gives an order otherwise.
int ComparePaths(const FilePath& a, const FilePath& b) {
  return lstrcmpiW(NormalizePath(a).CStr(), NormalizePath(b).CStr());
}

bool IsPathPrefix(const FilePath& prefix, const FilePath& path) {
  std::wstring head = NormalizePath(prefix).Value();
  std::wstring full = NormalizePath(path).Value();
  // Rejecting an empty head also keeps head.back() below defined.
  if (head.empty() || head.size() > full.size()) return false;
  // Whole components only: C:\a is no prefix of C:\ab.
  bool boundary = head.size() == full.size() || full[head.size()] == L'\\' || head.back() == L'\\';
  if (!boundary) return false;
  return lstrcmpiW(head.c_str(), full.substr(0, head.size()).c_str()) == 0;
}

FilePath GetCurrentDirectoryPath() {
  std::vector<wchar_t> buffer(kCurrentDirectoryChars);
  for (;;) {
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      LogLastWindowsError("GetCurrentDirectoryPath", "GetCurrentDirectoryW");
      return FilePath();
    }
    if (length < buffer.size()) return FilePath(std::wstring(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

FilePath GetTempDirectory() {
  std::vector<wchar_t> buffer(kTempPathChars + 1);
  for (;;) {
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      LogLastWindowsError("GetTempDirectory", "GetTempPathW");
      return FilePath();
    }
    if (length < buffer.size()) return FilePath(std::wstring(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

FilePath GetKnownFolderPath(KnownFolder folder) {
  try {
    return CurrentApi().knownFolder(folder);
  } catch (...) {
    LogCaughtException("GetKnownFolderPath");
    return FilePath();
  }
}

FilePath GetModulePath(const void* moduleOrAddress, bool isAddress) {
  HMODULE module = nullptr;
  if (moduleOrAddress && isAddress) {
    // UNCHANGED_REFCOUNT: a lookup must not pin the module, or the host could never unload
    // this library.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(moduleOrAddress), &module)) {
      LogLastWindowsError("GetModulePath", "GetModuleHandleExW");
      return FilePath();
    }
  } else {
    module = static_cast<HMODULE>(const_cast<void*>(moduleOrAddress));
  }
  std::vector<wchar_t> buffer(kModulePathChars);
  for (;;) {
    DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      LogLastWindowsError("GetModulePath", "GetModuleFileNameW");
      return FilePath();
    }
    // A full buffer means the name was cut.
    if (length < buffer.size()) return CanonicalizePath(FilePath(std::wstring(buffer.data(), length)));
    if (buffer.size() >= 32768) return FilePath();
    buffer.resize(buffer.size() * 2);
  }
}

FilePath GetSpecialPath(i32 id, bool create) {
  FilePath result;
  switch (id) {
    case kSpecialPathLocalAppData:
    case kSpecialPathRoamingAppData:
    case kSpecialPathProgramData:
    case kSpecialPathProgramFilesCommon:
      // The cast needs these four ids to have the same values as their KnownFolder counterparts;
      // renumbering one side alone would return the wrong folder.
      result = GetKnownFolderPath(static_cast<KnownFolder>(id));
      break;
    case kSpecialPathHostExecutable:
    case kSpecialPathHostExecutableFile:
      result = GetModulePath(nullptr, false);
      break;
    case kSpecialPathThisLibrary:
    case kSpecialPathThisLibraryFile:
      // A null module would name the host executable, so an address from this binary is used to
      // find the library itself.
      result = GetModulePath(reinterpret_cast<const void*>(&AnchorInThisModule), true);
      break;
    case kSpecialPathHostFolder:
    case kSpecialPathHostExecutableFolder:
      result = GetParentPath(GetModulePath(nullptr, false));
      break;
    default:
      return FilePath();
  }
  // The outcome of the creation is not passed on: the path is returned even if it could not be
  // made.
  if (create && !result.IsEmpty()) CreateDirectories(result);
  return result;
}

bool PathExists(const FilePath& path) { return !path.IsEmpty() && PathFileExistsW(path.CStr()); }

bool IsDirectory(const FilePath& path) {
  DWORD attributes = ReadAttributes(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLinkDirectory(const FilePath& path) {
  DWORD attributes = ReadAttributes(path);
  constexpr DWORD kLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // Both bits must be present: 0x410 passes, while a link to a file (0x400) or a plain directory
  // (0x10) does not.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kLink) == kLink;
}

bool CreateDirectories(const FilePath& path) {
  if (path.IsEmpty()) return false;
  if (PathExists(path)) return IsDirectory(path);
  // The shell call wants an absolute path.
  FilePath absolute = IsRelativePath(path) ? NormalizePath(path) : path;
  int result = SHCreateDirectoryExW(nullptr, absolute.CStr(), nullptr);
  if (result == ERROR_SUCCESS) return true;
  // Another thread or process may have made it in the meantime.
  if ((result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) && IsDirectory(absolute)) {
    return true;
  }
  LogWindowsError("CreateDirectories", "SHCreateDirectoryExW", static_cast<u32>(result));
  return false;
}

}  // namespace zel
