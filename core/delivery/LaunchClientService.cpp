#include "core/delivery/ClientServicePipe.h"

#include "core/delivery/ClientServicePath.h"
#include "core/common/TaskQueue.h"
#include "core/delivery/ZelCSStatusManager.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
#include "platform/FileIo.h"
#include "platform/ProcessLauncher.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"

namespace zel {

namespace {

// What a launch answers besides success.
constexpr i32 kLaunchFailed = 4;     // no trusted executable was there, or none started
constexpr i32 kLaunchThrottled = 5;  // too soon after the previous attempt

// "-f", the central event folder, and "-im" in installer mode.
std::vector<std::wstring> ClientServiceArguments(const FilePath& centralFolder) {
  std::vector<std::wstring> arguments;
  // An empty folder would be dropped from the command line and leave a bare "-f".
  if (!centralFolder.IsEmpty()) {
    arguments.push_back(L"-f");
    arguments.push_back(centralFolder.Value());
  }
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
  if (config &&
      config->GetIntValue(config_keys::kInstallerMode, kConfigScopeRuntime, false, 0) != 0) {
    arguments.push_back(L"-im");
  }
  return arguments;
}

}  // namespace

bool ClientServicePipe::IsClientServiceRunning() { return IsProcessRunning(clientServicePid_); }

i32 ClientServicePipe::LaunchClientService(bool force) {
  return RunGuardedOr<i32>("LaunchClientService", kLaunchFailed, [&]() -> i32 {
    if (!launchThrottle_.Check(force && !IsTaskQueueQuitting())) return kLaunchThrottled;

    // The folder first: before any event was prepared it is still to be computed.
    const std::vector<std::wstring> arguments = ClientServiceArguments(centralFolder_());
    const FilePath local = GetClientServicePath(false);
    const u64 localVersion = GetFileVersion(local);

    if (!IsProcessRunning(clientServicePid_)) {
      JsonValue status;
      if (ZelCSStatusManager::GetOtherCSInfo(status)) {
        clientServicePath_ = FilePath(status.GetMember("path").AsString());
        clientServicePid_ = status.GetMember("pid").AsInt64();
      }
    }
    if (IsProcessRunning(clientServicePid_)) {
      if (clientServicePath_.IsEmpty() || localVersion <= GetFileVersion(clientServicePath_)) {
        ZEL_LOG(kLogDebug, "LaunchClientService: Connected to existing ClientService %lld: %s",
                static_cast<long long>(clientServicePid_), clientServicePath_.ToUtf8().c_str());
        return kResultOk;
      }
    }

    // The system-wide copy when it is not older, else the local one; either is started only
    // when trusted, and the other one is the fallback, also when a trusted one fails to start.
    const FilePath systemWide = GetClientServicePath(true);
    std::vector<FilePath> candidates = {local, systemWide};
    if (PathExists(systemWide) && localVersion <= GetFileVersion(systemWide)) {
      candidates = {systemWide, local};
    }
    bool found = false;
    bool failed = false;
    for (const FilePath& chosen : candidates) {
      if (chosen.IsEmpty() || !PathExists(chosen)) continue;
      found = true;
      ScopedFileHandle held;
      if (!IsTrustedClientService(chosen, held)) continue;
      const i64 pid = StartProcess(chosen.Value(), arguments);
      if (pid == 0) {
        // StartProcess logged the failed call and its error.
        ZEL_LOG(kLogError, "LaunchClientService: ClientService could not be started: %s",
                chosen.ToUtf8().c_str());
        failed = true;
        continue;
      }
      clientServicePath_ = chosen;
      clientServicePid_ = pid;
      ZEL_LOG(kLogDebug, "LaunchClientService: ClientService launched with pid %lld: %s",
              static_cast<long long>(clientServicePid_), chosen.ToUtf8().c_str());
      return kResultOk;
    }
    if (failed) {
      ZEL_LOG(kLogError, "LaunchClientService: no ZEL Client Service executable could be "
              "started. Event cannot be processed.");
    } else if (found) {
      ZEL_LOG(kLogError, "LaunchClientService: no trusted ZEL Client Service executable. Event "
              "cannot be processed.");
    } else {
      ZEL_LOG(kLogError,
              "LaunchClientService: ZEL Client Service executable file '%s' do not exist. Event "
              "cannot be processed.",
              local.ToUtf8().c_str());
    }
    return kLaunchFailed;
  });
}

}  // namespace zel
