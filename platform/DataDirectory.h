#pragma once

#include "platform/FilePath.h"

namespace zel {

// The SDK's folders. The data folder is chosen once per process (again after
// SetInstallerMode): the user's local application data \ Veridane \ ZELSDK when it can be
// written, else the machine's program data \ Veridane \ ZELSDK, which installer mode and
// service accounts always use. Nothing here creates a folder. Any thread may call these.

// Switches the process to the machine-wide folder for good.
void SetInstallerMode();
// Installer mode, or the process runs as a service account.
bool IsMachineWideMode();

// The data folder, with sub (UTF-8) appended when given.
FilePath GetDataDirectory(const char* sub);
// Common program files \ Veridane \ ZelDesktopSDK \ bin, with sub appended when given.
FilePath GetSdkBinDirectory(const wchar_t* sub);
FilePath GetBeaconClientBinDirectory();
FilePath GetOssivoSdkBinDirectory();
// Program data \ Veridane \ ZELSDK.
FilePath GetMachineDataDirectory();
// Roaming application data \ Veridane \ ZELSDK \ CS.json.
FilePath GetRoamingCSStatusFilePath();
// The data folder \ CS.json.
FilePath GetCSStatusFilePath();

// Forgets the choice and clears installer mode, as at load.
void ResetDataDirectoryForTesting();

}  // namespace zel
