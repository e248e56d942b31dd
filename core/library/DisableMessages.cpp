// Installer mode (for the rest of the process) and the switch that disables collection (a
// runtime configuration value, until finalization); neither is saved.
#include "core/notify/NotificationSystemManagerWin.h"
#include "core/tasks/TaskManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/Log.h"
#include "platform/DataDirectory.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigurationManager.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// The worker's wind-up when collection is disabled; queued work drains for two fifths of it.
constexpr i64 kDisableWindUpMs = 60000;

ConfigurationManager& Configuration() {
  return Created(ConfigurationManager::GetInstance(kSingletonGetOrCreate));
}

}  // namespace

i32 ZelSDKCoreMessageHandler::OnSetInstallerMode(MessageRecord& record) {
  // The machine-wide data folder from now on; the folder-access test applies from here.
  SetInstallerMode();
  ZEL_LOG(kLogDebug, "Setting Installer Mode");
  // The client service is launched with "-im" from now on.
  Configuration().SetIntValue(config_keys::kInstallerMode, 1);
  TaskManager::AddTask(TaskCommand::SetInstallerMode, record.input,
                       kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskSkipSessionCheck);
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnIsZELDisabled(MessageRecord& record) {
  return Configuration().IsZELDisabled() ? kResultDisabled : kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnDisableZEL(MessageRecord& record) {
  ZEL_LOG(kLogDebug, "Disabling ZEL");
  if (TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly)) {
    tasks->WrapUp(true, kDisableWindUpMs);
  }
  Configuration().DisableZEL();
  // No other process hears from this one any more.
  NotificationSystemManagerWin::Enable(false);
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnZELDisabledMessage(MessageRecord& record) {
  ZEL_LOG(kLogWarn, "ZEL is disabled");
  return kResultDisabled;
}

}  // namespace zel
