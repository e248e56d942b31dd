// The internal messages that sibling modules and the library itself send.
#include <string>

#include "core/sessions/SessionManager.h"
#include "core/tasks/TaskManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "policy/ConfigurationManager.h"
#include "foundation/ResultCodes.h"

namespace zel {

i32 ZelSDKCoreMessageHandler::OnInternalMessageSessionData(MessageRecord& record) {
  const i32 result =
      Created(SessionManager::GetInstance(kSingletonGetOrCreate)).OnSessionDataMessage(record.input);
  if (result != kResultInvalidArgs) return result;
  if (record.input.GetMember("msg").AsString() == "UserConsent_ClearCache") {
    return ClearOptInCacheAndNotify("Received UserConsent_ClearCache message");
  }
  return kResultInvalidArgs;
}

i32 ZelSDKCoreMessageHandler::OnInternalMessage(MessageRecord& record) {
  const JsonValue& input = record.input;
  const std::string sub = input.GetMember("_msg").AsString();
  // Applied before the task is queued, so that the wait below is already logged at the new
  // level.
  if (sub == "UpdateLogLevel") {
    UpdateLogLevel(input.GetMember("_logLevel").AsInt64(), input.GetMember("_reset").AsBool());
  } else if (sub == "ReloadConfig") {
    ConfigurationManager::ReloadConfig(input.GetMember("_delete").AsBool());
  }
  // Waits for the client service ("_timeout", default 30000 ms); a failed wait gives 7.
  return TaskManager::AddTask(TaskCommand::InternalMessage, input,
                              kTaskSkipOptOutCheck | kTaskAllowEmptySessionId |
                                  kTaskSkipSessionCheck | kTaskWaitForCompletion);
}

}  // namespace zel
