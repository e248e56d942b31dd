#include <windows.h>

#include <atomic>
#include <string>

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "foundation/WindowsError.h"
#include "platform/FileOperations.h"
#include "platform/Uuid.h"
#include "policy/ScopedUnpackFolder.h"

namespace zel {
namespace {

// A name taken by someone else is tried again with a new random part this often.
constexpr int kCreateAttempts = 3;

u32 PlatformAttributes(const FilePath& path) { return GetFileAttributesW(path.CStr()); }

std::atomic<ScopedUnpackFolder::AttributesProbe> gAttributesProbe{&PlatformAttributes};

// Empty when there is no temporary folder: a bare name would land in the current folder.
FilePath NewCandidate() {
  FilePath temp = GetTempDirectory();
  if (temp.IsEmpty()) return FilePath();
  std::string name = "zelloc_" + std::to_string(GetCurrentPid()) + "_" +
                     std::to_string(GetCurrentTid()) + "_" + NewUuidString();
  return AppendPath(temp, FilePath(name));
}

}  // namespace

ScopedUnpackFolder::AttributesProbe ScopedUnpackFolder::SetAttributesProbeForTesting(
    AttributesProbe probe) {
  return gAttributesProbe.exchange(probe ? probe : &PlatformAttributes);
}

ScopedUnpackFolder::ScopedUnpackFolder() {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    FilePath candidate = NewCandidate();
    if (candidate.IsEmpty()) {
      ZEL_LOG(kLogError, "ScopedUnpackFolder::ScopedUnpackFolder: no temporary folder");
      return;
    }
    if (!CreateDirectoryW(candidate.CStr(), nullptr)) {
      u32 error = GetLastError();
      // A name taken already is only a reason to draw another.
      LogWindowsError("ScopedUnpackFolder::ScopedUnpackFolder", "CreateDirectoryW", error,
                      error == ERROR_ALREADY_EXISTS ? kLogWarn : kLogError);
      if (error == ERROR_ALREADY_EXISTS) continue;
      return;
    }
    u32 attributes = gAttributesProbe.load()(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ZEL_LOG(kLogError,
              "ScopedUnpackFolder::ScopedUnpackFolder: %s is not a plain folder (0x%x); not used",
              candidate.ToUtf8().c_str(), attributes);
      // Removes a link as a link, never what it points to.
      RemoveDirectoryOnly(candidate);
      return;
    }
    path_ = candidate;
    return;
  }
}

ScopedUnpackFolder::~ScopedUnpackFolder() {
  if (path_.IsEmpty()) return;
  if (!DeleteTree(path_)) {
    ZEL_LOG(kLogWarn, "ScopedUnpackFolder::~ScopedUnpackFolder: cannot remove %s",
            path_.ToUtf8().c_str());
  }
}

}  // namespace zel
