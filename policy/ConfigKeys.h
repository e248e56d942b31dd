#pragma once

#include "foundation/Types.h"

namespace zel::config_keys {

// Every configuration key of the library, with the default its readers pass.

// Global scope (1).
constexpr const char* kCommunicationTimeOut = "CommunicationTimeOut";  // kept in the file only
constexpr const char* kLogLevel = "LogLevel";
constexpr const char* kLogLevelCS = "LogLevelCS";
constexpr const char* kLogFilePID = "LogFilePID";
constexpr const char* kAseUrl = "aseURL";                                   // kept only
constexpr const char* kFacetFilterWhitelistUrl = "FacetFilterWhitelistURL";  // kept only
constexpr const char* kWhiteListUpdateInterval = "WhiteListUpdateInterval";  // hours
constexpr i64 kWhiteListUpdateIntervalDefault = 24;
constexpr const char* kSystemInfoUpdateInterval = "SystemInfoUpdateInterval";  // kept only
constexpr const char* kUcTimerSec = "ucTimerSec";
constexpr i64 kUcTimerSecDefault = 60;
constexpr const char* kFilterEntRefreshIntervalSec = "filterEntRefreshIntervalSec";
constexpr i64 kFilterEntRefreshIntervalSecDefault = 60;
constexpr const char* kUserPrefNoDefaultRule = "userPrefNoDefaultRule";
constexpr const char* kIpcDisabled = "ipc_disabled";
constexpr const char* kAPIUsageUploadFrequencyHours = "APIUsageUploadFrequencyHours";
constexpr i64 kAPIUsageUploadFrequencyHoursDefault = 1;
// Minutes in scope 1; the cached milliseconds in scope 2.
constexpr const char* kRUVMaxIdleDuration = "RUVMaxIdleDuration";
constexpr i64 kRUVMaxIdleDurationMinutesDefault = 5;
// Hours in scope 1; the cached seconds in scope 2.
constexpr const char* kRUVActiveIdleUploadFrequency = "RUVActiveIdleUploadFrequency";
constexpr i64 kRUVActiveIdleUploadFrequencyHoursDefault = 8;
constexpr const char* kAutoEnableKOS = "autoEnableKOS";
constexpr const char* kAutoEnableKOSPerProduct = "autoEnableKOSPerProduct";

// Runtime scope (2).
constexpr const char* kDefaultEnv = "DefaultEnv";
constexpr const char* kDisableZEL = "DisableZEL";
constexpr const char* kInstallerMode = "InstallerMode";
constexpr const char* kOptinTaksAdded = "optinTaksAdded";

// Bookkeeping of every store; never written to a file.
constexpr const char* kDefaultLoaded = "_defaultLoaded";
constexpr const char* kFile = "_file";
constexpr const char* kFileModTime = "_fileModTime";
constexpr const char* kModified = "_modified";

}  // namespace zel::config_keys
