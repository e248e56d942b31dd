#include "core/library/OldSdkSupport.h"

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Stopwatch.h"
#include "platform/DataDirectory.h"
#include "platform/FileOperations.h"

namespace zel {

bool CheckAndDisableOldSDKSupport() {
  Stopwatch watch;
  FilePath moduleFolder = GetParentPath(GetSpecialPath(kSpecialPathThisLibraryFile, false));
  FilePath binFolder = GetDataDirectory("bin");
  FilePath machinePath = AppendPath(GetSdkBinDirectory(nullptr), FilePath(L"ZelSDKCore.dll"));
  bool renamed = RenameUserBinFolderIfNoSystemSDK(moduleFolder, binFolder, machinePath);
  watch.Check(true);
  ZEL_LOG(kLogDev, "CheckAndDisableOldSDKSupport took %lld ms",
          static_cast<long long>(watch.Elapsed()));
  return renamed;
}

bool RenameUserBinFolderIfNoSystemSDK(const FilePath& moduleFolder, const FilePath& binFolder,
                                      const FilePath& machineLibraryPath) {
  return RunGuardedOr<bool>("RenameUserBinFolderIfNoSystemSDK", false, [&]() -> bool {
    ZEL_LOG(kLogDev, "Checking old SDK support: current module dir: %s",
            moduleFolder.ToUtf8().c_str());
    if (moduleFolder.IsEmpty() || binFolder.IsEmpty() || !(moduleFolder == binFolder)) {
      return false;
    }
    ZEL_LOG(kLogDev, "ZelSDKCore loaded from user bin folder: %s", moduleFolder.ToUtf8().c_str());
    if (PathExists(machineLibraryPath)) {
      ZEL_LOG(kLogDev, "System SDK found at: %s", machineLibraryPath.ToUtf8().c_str());
      return false;
    }
    ZEL_LOG(kLogDev, "System SDK not found at: %s", machineLibraryPath.ToUtf8().c_str());
    ZEL_LOG(kLogDev, "Disabling old SDK support by renaming user bin folder");
    FilePath renamedFolder = MakeUniqueFilePath(binFolder, nullptr, nullptr);
    if (MoveFileReplace(binFolder, renamedFolder, false)) {
      ZEL_LOG(kLogDev, "Successfully renamed %s to %s", binFolder.ToUtf8().c_str(),
              renamedFolder.ToUtf8().c_str());
      return true;
    }
    ZEL_LOG(kLogError, "Failed to rename %s to %s", binFolder.ToUtf8().c_str(),
            renamedFolder.ToUtf8().c_str());
    return false;
  });
}

}  // namespace zel
