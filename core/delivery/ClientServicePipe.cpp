#include "core/delivery/ClientServicePipe.h"

#include <utility>

#include "core/common/TaskQueue.h"
#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
#include "foundation/SystemHelpers.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"

namespace zel {

ClientServicePipe::ClientServicePipe(std::function<FilePath()> centralFolder)
    : centralFolder_(std::move(centralFolder)) {}

i32 ClientServicePipe::Deliver(JsonValue& event, const std::string& text) {
  bool force = false;
  if (IsServiceAccount() || channel_.IsConnected()) {
    force = event.GetMember("_command").AsString() == "UnInitialize";
  } else {
    ZEL_LOG(kLogDev, "EventManager::save: Force launch Client Service as IPC is not connected.");
    force = true;
  }
  if (LaunchClientService(force) == kResultOk) {
    ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
    if (!config) ZEL_LOG(kLogError, "EventManager::save: the configuration could not be created");
    if (config &&
        config->GetIntValue(config_keys::kIpcDisabled, kConfigScopeGlobal, false, 0) != 0) {
      ZEL_LOG(kLogInfo, "EventManager::save: IPC is disabled. We'll not send the event over IPC.");
    } else {
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (channel_.Connect() || IsTaskQueueQuitting()) break;
      }
    }
  }
  std::string expected;
  const bool hasExpected = event.HasMember("_ipc_ack");
  if (hasExpected) expected = event.GetMember("_ipc_ack").GetString().ToString();
  return Send(text, hasExpected ? &expected : nullptr) ? kResultOk : kNotSent;
}

bool ClientServicePipe::Send(const std::string& text, const std::string* expectedReply) {
  if (!channel_.IsConnected()) return false;
  if (channel_.Send(text, expectedReply)) {
    SetTaskWaitState(kTaskWaitSentOverIpc);
    return true;
  }
  ZEL_LOG(kLogError, "EventManager::SendOverIPC: Failed to send data over IPC. %s",
          expectedReply ? expectedReply->c_str() : "");
  return false;
}

}  // namespace zel
