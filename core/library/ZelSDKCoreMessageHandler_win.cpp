// The machine-wide folder test and grant of the message handler.
#include "core/library/ZelSDKCoreMessageHandler.h"

#include <windows.h>

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "platform/DataDirectory.h"
#include "platform/PathAccess.h"

namespace zel {

namespace {

constexpr int kDeleteRight = 0x10000;  // DELETE
// Granted to Authenticated Users, inherited by sub-folders and files.
constexpr u32 kGrantFlags = 0x1000 | 0x3;

bool HasDeleteRight(int access) { return access != -1 && (access & kDeleteRight) != 0; }

}  // namespace

bool ZelSDKCoreMessageHandler::IsDisableToSaveInProgramData() {
  if (!IsMachineWideMode()) return false;
  FilePath folder = GetMachineDataDirectory();
  int access = GetAuthenticatedUsersAccess(folder);
  if (access == -1) {
    SetDeletePermissionForAuthenticatedUsers();
    access = GetAuthenticatedUsersAccess(folder);
    if (access == -1) {
      const u32 error = GetLastError();
      ZEL_LOG(kLogError,
              "ZelSDKCoreMessageHandler_IsDisableToSaveInProgramData: failed to get file "
              "attributes for %s. %s",
              folder.ToUtf8().c_str(), GetWindowsErrorText(error).c_str());
      return true;
    }
  }
  if (!HasDeleteRight(access)) {
    ZEL_LOG(kLogWarn,
            "ZelSDKCoreMessageHandler_IsDisableToSaveInProgramData: %s does not have delete "
            "access for authenticated users group.",
            folder.ToUtf8().c_str());
    return true;
  }
  return false;
}

bool ZelSDKCoreMessageHandler::SetDeletePermissionForAuthenticatedUsers() {
  FilePath folder = GetMachineDataDirectory();
  bool exists = PathExists(folder);
  if (exists && HasDeleteRight(GetAuthenticatedUsersAccess(folder))) {
    ZEL_LOG(kLogDebug,
            "ZelSDKCore_SetDeletePermissionForAuthenticatedUsers: ZELSDK system path already "
            "has delete access for authenticated users group.");
    return true;
  }
  if (!exists) CreateDirectories(folder);
  if (SetPathAccess(folder, kDeleteRight, kGrantFlags)) {
    ZEL_LOG(kLogDebug,
            "ZelSDKCore_SetDeletePermissionForAuthenticatedUsers: Successfully granted delete "
            "permission to ZELSDK folder for authenticated users group.");
    return true;
  }
  const u32 error = GetLastError();
  ZEL_LOG(kLogDebug,
          "ZelSDKCore_SetDeletePermissionForAuthenticatedUsers: Cannot grant delete permission "
          "to ZELSDK folder for authenticated users group. %s",
          GetWindowsErrorText(error).c_str());
  return false;
}

}  // namespace zel
