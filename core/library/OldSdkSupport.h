#pragma once

#include "platform/FilePath.h"

namespace zel {

// Retires an old per-user installation: when this library was loaded from the per-user "bin"
// folder of the SDK data folder and no machine-wide copy exists, that folder is renamed (bin1,
// bin2, ...). True when it renamed; failures only log and give false.
bool CheckAndDisableOldSDKSupport();

// The decision and the rename, for the three paths CheckAndDisableOldSDKSupport works out.
bool RenameUserBinFolderIfNoSystemSDK(const FilePath& moduleFolder, const FilePath& binFolder,
                                      const FilePath& machineLibraryPath);

}  // namespace zel
