#include <windows.h>

#include <atomic>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SystemHelpers.h"
#include "foundation/WindowsError.h"
#include "platform/DirectoryWalker.h"
#include "platform/FileOperations.h"

namespace zel {
namespace {

constexpr const wchar_t* kDefaultAsideSuffix = L".invalid";

// Never null: the setter stores IsLinkDirectory in place of null, so IsLink can call it unchecked.
std::atomic<LinkDirectoryProbe> g_linkProbe{&IsLinkDirectory};

bool IsLink(const FilePath& path) { return g_linkProbe.load()(path); }

// A path that is not there answers the question of most callers here (already gone, nothing
// to measure); only other failures are reported. The thread's last error is kept for them.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void ReportUnlessMissing(const char* where, const char* api) {
  if (!IsMissing(GetLastError())) LogLastWindowsError(where, api);
}

// Matches exactly "." and ".."; names such as ".git" or "..a" are ordinary entries. The third
// character is read only after a second dot, so the test stays within the string.
bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

int CollectJsonFile(u64 entryAddress, u64 context) {
  const auto* entry = reinterpret_cast<const DirectoryEntry*>(entryAddress);
  auto* files = reinterpret_cast<std::vector<FilePath>*>(context);
  if (!entry->data) return kWalkContinue;
  // Skipping every folder keeps the listing to files directly in the starting folder.
  if (entry->data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return kWalkSkip;
  if (entry->matched) files->push_back(*entry->path);
  return kWalkContinue;
}

// Walker callback that counts removals in the int behind context. A folder arrives twice: first
// with data, where links are sorted out, then with null data once its content is handled and it
// can be removed.
int RemoveEntry(u64 entryAddress, u64 context) {
  const auto* entry = reinterpret_cast<const DirectoryEntry*>(entryAddress);
  int* removed = reinterpret_cast<int*>(context);
  const FilePath& path = *entry->path;
  if (!entry->data) {
    // Second call of a folder: its content has been handled.
    if (RemoveDirectoryForced(path)) ++*removed;
    return kWalkContinue;
  }
  if (entry->data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!IsLink(path)) return kWalkContinue;
    // Only the link goes; its target's content belongs to someone else.
    if (RemoveDirectoryOnly(path)) ++*removed;
    return kWalkSkip;
  }
  if (DeleteFileForced(path)) ++*removed;
  return kWalkContinue;
}

}  // namespace

LinkDirectoryProbe SetLinkDirectoryProbeForTesting(LinkDirectoryProbe probe) {
  return g_linkProbe.exchange(probe ? probe : &IsLinkDirectory);
}

std::vector<FilePath> ListJsonFiles(const FilePath& folder) {
  std::vector<FilePath> files;
  try {
    DirectoryWalker walker(&CollectJsonFile, reinterpret_cast<u64>(&files), L".json", 1);
    walker.Walk(folder);
  } catch (...) {
    LogCaughtException("ListJsonFiles");
  }
  return files;
}

i64 GetPathSize(const FilePath& file) {
  if (file.IsEmpty()) return -1;
  ScopedFileHandle handle(CreateFileW(file.CStr(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    ReportUnlessMissing("GetPathSize", "CreateFileW");
    return -1;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle.Get(), &size)) {
    LogLastWindowsError("GetPathSize", "GetFileSizeEx");
    return -1;
  }
  return size.QuadPart;
}

bool DeleteFileForced(const FilePath& file) {
  if (file.IsEmpty()) return false;
  if (DeleteFileW(file.CStr())) return true;
  DWORD error = GetLastError();
  // A read-only attribute is the usual reason; clear it and try once more.
  if (!SetFileAttributesW(file.CStr(), FILE_ATTRIBUTE_NORMAL)) {
    SetLastError(error);
    ReportUnlessMissing("DeleteFileForced", "DeleteFileW");
    return false;
  }
  if (DeleteFileW(file.CStr())) return true;
  ReportUnlessMissing("DeleteFileForced", "DeleteFileW");
  return false;
}

bool RemoveDirectoryForced(const FilePath& folder) {
  if (folder.IsEmpty()) return false;
  if (RemoveDirectoryW(folder.CStr())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) {
    ReportUnlessMissing("RemoveDirectoryForced", "RemoveDirectoryW");
    return false;
  }
  if (!SetFileAttributesW(folder.CStr(), FILE_ATTRIBUTE_NORMAL)) {
    SetLastError(ERROR_ACCESS_DENIED);
    LogLastWindowsError("RemoveDirectoryForced", "RemoveDirectoryW");
    return false;
  }
  if (RemoveDirectoryW(folder.CStr())) return true;
  LogLastWindowsError("RemoveDirectoryForced", "RemoveDirectoryW");
  return false;
}

bool RemoveDirectoryOnly(const FilePath& folder) {
  if (folder.IsEmpty()) return false;
  if (RemoveDirectoryW(folder.CStr())) return true;
  ReportUnlessMissing("RemoveDirectoryOnly", "RemoveDirectoryW");
  return false;
}

int RemovePath(const FilePath& path, bool recursive) {
  if (path.IsEmpty()) return 0;
  try {
    if (IsDirectory(path) && IsLink(path)) return RemoveDirectoryOnly(path) ? 1 : 0;
    if (IsDirectory(path)) {
      int removed = 0;
      if (recursive) {
        DirectoryWalker walker(&RemoveEntry, reinterpret_cast<u64>(&removed), nullptr, 0);
        walker.Walk(path);
      }
      if (RemoveDirectoryForced(path)) ++removed;
      return removed;
    }
    return DeleteFileForced(path) ? 1 : 0;
  } catch (...) {
    LogCaughtException("RemovePath");
    return 0;
  }
}

bool DeleteTree(const FilePath& folder) {
  if (folder.IsEmpty()) return false;
  // A link given as the tree goes as a link; its target is not this tree's content.
  if (IsDirectory(folder) && IsLink(folder)) return RemoveDirectoryOnly(folder);
  WIN32_FIND_DATAW data;
  {
    // A folder that is not there has nothing to list; the removal below says the rest.
    ScopedFindHandle find(FindFirstFileW(AppendPath(folder, FilePath(L"*")).CStr(), &data));
    if (find) {
      do {
        if (IsDotEntry(data.cFileName)) continue;
        FilePath path = AppendPath(folder, FilePath(data.cFileName));
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          if (IsLink(path)) {
            RemoveDirectoryOnly(path);
          } else {
            DeleteTree(path);
          }
        } else {
          DeleteFileForced(path);
        }
      } while (FindNextFileW(find.Get(), &data));  // ends with ERROR_NO_MORE_FILES
    }
  }
  return RemoveDirectoryForced(folder);
}

bool DeleteFileChecked(const FilePath& path) {
  if (path.IsEmpty()) return false;
  if (IsServiceAccount()) {
    ZEL_LOG(kLogError,
            "Process running as system attempted to delete file: '%s'. Operation denied.",
            path.ToUtf8().c_str());
    return false;
  }
  if (DeleteFileForced(path)) return true;
  // Saved at once, as the path checks below may overwrite the thread's last error.
  DWORD error = GetLastError();
  if (!PathExists(path)) return true;
  if (IsDirectory(path)) return RemoveDirectoryForced(path);
  ZEL_LOG(kLogError, "Failed to delete file: %s\r\n%s", path.ToUtf8().c_str(),
          GetWindowsErrorText(error).c_str());
  return false;
}

bool MoveFileReplace(const FilePath& source, const FilePath& target, bool replace) {
  if (source.IsEmpty() || target.IsEmpty()) return false;
  if (ComparePaths(source, target) == 0) return true;
  if (replace && PathExists(target)) RemovePath(target, true);
  CreateDirectories(GetParentPath(target));
  if (MoveFileExW(source.CStr(), target.CStr(), MOVEFILE_COPY_ALLOWED)) return true;
  LogLastWindowsError("MoveFileReplace", "MoveFileExW");
  return false;
}

bool CopyFileTo(const FilePath& source, const FilePath& target) {
  if (source.IsEmpty() || target.IsEmpty()) return false;
  if (ComparePaths(source, target) == 0) return true;
  if (!PathExists(source)) return false;
  CreateDirectories(GetParentPath(target));
  if (CopyFileW(source.CStr(), target.CStr(), FALSE)) return true;
  LogLastWindowsError("CopyFileTo", "CopyFileW");
  return false;
}

FilePath FindInvalidFolderTarget(const FilePath& file) {
  FilePath folder = GetParentPath(file);
  // Both C:\d\JSON\a.json and C:\d\JSON\s\a.json qualify; they go to C:\d\JSON\Invalid\a.json and
  // C:\d\JSON\s\Invalid\a.json.
  bool inJson = GetFileName(folder).Value() == L"JSON" ||
                GetFileName(GetParentPath(folder)).Value() == L"JSON";
  if (!inJson) return file;
  return AppendPath(AppendPath(folder, FilePath(L"Invalid")), GetFileName(file));
}

bool MoveFileAside(const FilePath& file, const wchar_t* suffix) {
  if (file.IsEmpty()) return false;
  try {
    // Nothing to move: an earlier moved-aside copy must survive a second report of the same
    // bad file.
    if (!PathExists(file)) return false;
    std::wstring ending = suffix && *suffix ? suffix : kDefaultAsideSuffix;
    bool alreadyAside = lstrcmpiW(GetExtension(file).c_str(), ending.c_str()) == 0;
    if (!alreadyAside && !IsDirectory(file)) {
      FilePath target(FindInvalidFolderTarget(file).Value() + ending);
      if (MoveFileReplace(file, target, true)) return true;
      DeleteFileChecked(target);
      if (MoveFileReplace(file, target, true)) return true;
    }
    DeleteFileChecked(file);
  } catch (...) {
    LogCaughtException("MoveFileAside");
  }
  return false;
}

}  // namespace zel
