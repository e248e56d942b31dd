// The messages of events: tracked events, crashes, heart beats, in-product messaging data, API
// modules, event listeners, flushing and the SDK's own analytics.
#include <string>

#include "core/siblings/MessageSenderRegistry.h"
#include "core/sessions/SessionManager.h"
#include "core/tasks/TaskManager.h"
#include "core/events/TaskPolicy.h"
#include "core/track/ZELTrackModule.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// The analytics' answer for a record it does not know.
constexpr i32 kUnknownInnerMessage = kResultDisabled;

// The event listener list of the handler.
i32 AddEventListener(ZelSDKCoreMessageHandler& handler, const std::string& eventName,
                     const std::string& callback, const JsonValue& data) {
  return handler.EventListeners().AddEventListener(eventName, callback, data);
}
i32 RemoveEventListener(ZelSDKCoreMessageHandler& handler, const std::string& eventName,
                        const std::string& callback) {
  return handler.EventListeners().RemoveEventListener(eventName, callback);
}

SessionManager& Sessions() { return Created(SessionManager::GetInstance(kSingletonGetOrCreate)); }

// A copy of the event with its session's product goes to the Beacon core when the session has
// Beacon on; failures stay out of the reply.
i32 ForwardEventToBeacon(const JsonValue& event) {
  SessionManager& sessions = Sessions();
  if (!sessions.IsBeaconEnabled(event)) return kResultOk;
  JsonValue copy = event;
  sessions.GetProduct(event.GetMember("session_id").AsString(), copy);
  ZEL_LOG(kLogDebug, "Sending data to beacon core.");
  return SendToModule("BeaconCore.AddZelEvent", copy);
}

// Modal start and end of another process's product go to the in-product messaging core.
void ForwardLiDataToKOS(const JsonValue& input) {
  const std::string type = input.GetMember("_type").AsString();
  if (type != "modal_start" && type != "modal_end") return;
  const i64 pid = input.GetMember("_pid_product").AsInt64();
  if (pid == 0 || static_cast<u64>(pid) == GetCurrentPid()) return;
  JsonValue message;
  message["method"] = "UpdateLiData";
  message["params"] = input;
  ZEL_LOG(kLogDebug, "Sending NELB UpdateLiData %s to KOS via SendProductMessage", type.c_str());
  SendProductMessage(std::string(), message);
}

// {"apiUsage": ...} or the text "apiUsage" itself.
bool IsApiUsageOnlyFlush(const JsonValue& input) {
  return input.HasMember("apiUsage") || input.AsString() == "apiUsage";
}

}  // namespace

void RegisterEventMessages(ZelSDKCoreMessageHandler& handler) {
  using H = ZelSDKCoreMessageHandler;
  handler.AddOperation<&H::OnIsCollectionEnabled>("IsCollectionEnabled");
  handler.AddOperation<&H::OnTrackEvent>("TrackEvent");
  handler.AddOperation<&H::OnRegisterModule>("RegisterModule");
  handler.AddOperation<&H::OnCrash>("OnCrash");
  handler.AddOperation<&H::OnUpdateLiFlow>("UpdateLiFlow");
  handler.AddOperation<&H::OnUpdateLiData>("UpdateLiData");
  handler.AddOperation<&H::OnFlushEvent>("FlushEvent");
  handler.AddOperation<&H::OnHeartBeat>("HeartBeat");
  handler.AddOperation<&H::OnEventListener>("EventListener");
  handler.AddOperation<&H::OnSendSDKAnalytics>("SendSDKAnalytics");
}

i32 ZelSDKCoreMessageHandler::OnIsCollectionEnabled(MessageRecord& record) {
  return TaskManager::AddTask(TaskCommand::IsCollectionEnabled, record.input, kTaskRunNow);
}

i32 ZelSDKCoreMessageHandler::OnTrackEvent(MessageRecord& record) {
  const i32 result =
      TaskManager::AddTask(TaskCommand::TrackEvent, record.input, kTaskAcceptParamsProduct);
  if (result != kResultOk) return result;
  ForwardEventToBeacon(record.input);
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnRegisterModule(MessageRecord& record) {
  const JsonValue& input = record.input;
  return Created(ZELTrackModule::GetInstance(kSingletonGetOrCreate))
      .SetApiModule(input.GetMember("session_id").AsString(),
                    input.GetMember("module_name").AsString(),
                    static_cast<u32>(input.GetMember("module_type").AsInt64()));
}

i32 ZelSDKCoreMessageHandler::OnCrash(MessageRecord& record) {
  return TaskManager::AddTask(TaskCommand::OnCrash, record.input,
                              kTaskSkipOptOutCheck | kTaskRunNow);
}

i32 ZelSDKCoreMessageHandler::OnUpdateLiFlow(MessageRecord& record) {
  return TaskManager::AddTask(TaskCommand::UpdateLiFlow, record.input,
                              kTaskAllowEmptySessionId | kTaskSkipSessionCheck);
}

i32 ZelSDKCoreMessageHandler::OnUpdateLiData(MessageRecord& record) {
  ForwardLiDataToKOS(record.input);
  return TaskManager::AddTask(TaskCommand::UpdateLiData, record.input,
                              kTaskAllowEmptySessionId | kTaskSkipSessionCheck);
}

i32 ZelSDKCoreMessageHandler::OnFlushEvent(MessageRecord& record) {
  ZELTrackModule::OnUploadTimer("FlushEvent");
  if (IsApiUsageOnlyFlush(record.input)) return kResultOk;
  if (TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly)) {
    tasks->Unload(record.input);
  }
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnHeartBeat(MessageRecord& record) {
  if (ConsentStateForTasks() == kResultOptedOut) return kResultOptedOut;
  const i32 result = Sessions().HeartBeat(record.input);
  if (result != kResultOk) return result;
  return TaskManager::AddTask(TaskCommand::HeartBeat, record.input, 0);
}

i32 ZelSDKCoreMessageHandler::OnEventListener(MessageRecord& record) {
  const JsonValue& input = record.input;
  const std::string eventName = input.GetMember("eventName").AsString();
  const std::string callback = input.GetMember("callback").AsString();
  if (!input.GetMember("remove").AsBool()) {
    return AddEventListener(*this, eventName, callback, input);
  }
  return RemoveEventListener(*this, eventName, callback);
}

i32 ZelSDKCoreMessageHandler::OnSendSDKAnalytics(MessageRecord& record) {
  const i32 result = analytics_.SendSDKAnalytics(record.input);
  if (result == kResultOk) return kResultOk;
  const std::string inner = record.input.GetMember("_msg").AsString();
  // Only a message the analytics does not know is tried as an ordinary message; any other
  // failure of a record is the answer.
  if (result != kUnknownInnerMessage || inner == "SendSDKAnalytics") return result;
  i32 code = -1;
  Dispatch(inner, &record, &code);
  return code;
}

}  // namespace zel
