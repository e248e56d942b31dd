// What each task command does once the worker (or, for kTaskRunNow, the caller) runs it.
#include "core/events/EventManager.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "core/sessions/SessionManager.h"
#include "core/tasks/TaskManager.h"
#include "core/events/TaskPolicy.h"
#include "core/testing/TestingManager.h"
#include "core/common/MessageSink.h"
#include "platform/Uuid.h"
#include "policy/Product.h"

namespace zel {

namespace {

template <i32 (TaskManager::*Handler)(Task&)>
int InvokeHandler(u64 self, u64 task) {
  return (reinterpret_cast<TaskManager*>(self)->*Handler)(*reinterpret_cast<Task*>(task));
}

const char* const kGroupMembers[] = {"user_hub_id", "user_hub_urn", "user_project_id",
                                     "user_project_urn"};

}  // namespace

void TaskManager::FillCommandMap() {
  struct Entry {
    TaskCommand command;
    CallbackFn function;
    const char* handler;
  };
  const Entry entries[] = {
      {TaskCommand::Initialize, &InvokeHandler<&TaskManager::DefaultHandler>, "DefaultHandler"},
      {TaskCommand::UnInitialize, &InvokeHandler<&TaskManager::UnInitializeHandler>,
       "UnInitializeHandler"},
      {TaskCommand::IsCollectionEnabled, &InvokeHandler<&TaskManager::IsCollectionEnabledHandler>,
       "IsCollectionEnabledHandler"},
      {TaskCommand::HeartBeat, &InvokeHandler<&TaskManager::HeartBeatHandler>, "HeartBeatHandler"},
      {TaskCommand::TrackEvent, &InvokeHandler<&TaskManager::TrackEventHandler>,
       "TrackEventHandler"},
      {TaskCommand::OnCrash, &InvokeHandler<&TaskManager::OnCrashHandler>, "OnCrashHandler"},
      {TaskCommand::CloseOpenSessions, &InvokeHandler<&TaskManager::CloseOpenSessionsHandler>,
       "CloseOpenSessionsHandler"},
      {TaskCommand::UpdateEntitlement, &InvokeHandler<&TaskManager::UpdateEntitlementHandler>,
       "UpdateEntitlementHandler"},
      {TaskCommand::WaitDone, &InvokeHandler<&TaskManager::WaitDoneHandler>, "WaitDoneHandler"},
      {TaskCommand::TestingCallbackDone, &InvokeHandler<&TaskManager::TestingCallbackDoneHandler>,
       "TestingCallbackDoneHandler"},
      {TaskCommand::LaunchClientService, &InvokeHandler<&TaskManager::LaunchClientServiceHandler>,
       "LaunchClientServiceHandler"},
      {TaskCommand::SetGroupInformation, &InvokeHandler<&TaskManager::SetGroupInformationHandler>,
       "SetGroupInformationHandler"},
      {TaskCommand::SetDADialogShown, &InvokeHandler<&TaskManager::ConsentChangeHandler>,
       "ConsentChangeHandler"},
      {TaskCommand::SetOptedIn, &InvokeHandler<&TaskManager::ConsentChangeHandler>,
       "ConsentChangeHandler"},
      {TaskCommand::SetHostProduct, &InvokeHandler<&TaskManager::SetHostProductHandler>,
       "SetHostProductHandler"},
  };
  for (const Entry& entry : entries) {
    const char* name = CommandName(entry.command);
    commandMap_[name] = CallbackHolder::FromMember(entry.function, this);
    handlerNames_[name] = entry.handler;
  }
}

std::string TaskManager::HandlerNameFor(TaskCommand command) const {
  auto it = handlerNames_.find(CommandName(command));
  return it == handlerNames_.end() ? "DefaultHandler" : it->second;
}

i32 TaskManager::DefaultHandler(Task& task) {
  return EventManager::GetInstance(kSingletonGetOrCreate)->save(task.params, HasFileMark(task));
}

i32 TaskManager::UnInitializeHandler(Task& task) {
  SessionManager::GetInstance(kSingletonGetOrCreate)->DropSessionData(task.params);
  JsonValue productView = task.params;
  FilterRemoveProduct(Product(&productView).GetKey().ToString());
  return EventManager::GetInstance(kSingletonGetOrCreate)->save(task.params, HasFileMark(task));
}

i32 TaskManager::IsCollectionEnabledHandler(Task& task) {
  return FilterIsCollectionEnabled(task.params);
}

i32 TaskManager::HeartBeatHandler(Task& task) {
  SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOnly);
  if (sessions == nullptr) return 0;
  // A session closed meanwhile, or nothing to report: no event.
  if (!sessions->UpdateHeartBeat(task.params.GetMember("session_id").AsString(), task.params)) {
    return 0;
  }
  return EventManager::GetInstance(kSingletonGetOrCreate)->save(task.params, HasFileMark(task));
}

i32 TaskManager::TrackEventHandler(Task& task) {
  EventManager* events = EventManager::GetInstance(kSingletonGetOrCreate);
  if (!FilterIsReadyForEvent(task.params)) {
    ZEL_LOG(kLogDebug, "Filter not ready, skip filtering");
    return events->save(task.params, false);
  }
  ZEL_LOG(kLogDebug, "Performing white list filter within TaskManager::TrackEventHandler");
  JsonValue output;
  FilterEvent(task.params, output, 0);
  if (output.IsNull() || output.Size() == 0) {
    ZEL_LOG(kLogDebug, "event filtered out and not saved!");
    return 0;
  }
  // What goes out is the filter's output, not the task's own parameters.
  output["_command"] = "Enrich";
  return events->save(output, false);
}

i32 TaskManager::OnCrashHandler(Task& task) {
  return EventManager::GetInstance(kSingletonGetOrCreate)->WriteCrashEventFile(task.params);
}

i32 TaskManager::CloseOpenSessionsHandler(Task& task) {
  return EventManager::GetInstance(kSingletonGetOrCreate)->WriteEventFile(task.params);
}

i32 TaskManager::UpdateEntitlementHandler(Task& task) {
  return FilterUpdateEntitlement(task.params);
}

i32 TaskManager::WaitDoneHandler(Task& /*task*/) {
  waitState_ = kWaitDoneReported;
  return 0;
}

i32 TaskManager::TestingCallbackDoneHandler(Task& task) {
  return TestingManager::AddCallbackTestingData(task.params);
}

i32 TaskManager::LaunchClientServiceHandler(Task& task) {
  return EventManager::GetInstance(kSingletonGetOrCreate)
      ->LaunchClientService(task.params.GetMember("force").AsBool());
}

i32 TaskManager::SetGroupInformationHandler(Task& task) {
  JsonValue group;
  group.SetEmptyObject();
  for (const char* member : kGroupMembers) {
    if (task.params.HasMember(member)) group[member] = task.params.GetMember(member);
  }
  const std::string id = task.params.GetMember("session_id").AsString();
  if (SessionManager::GetInstance(kSingletonGetOrCreate)->SetGroupInfo(id, group)) {
    SinkFireEvent("OnGroupInfoUpdated", group);
  }
  return DefaultHandler(task);
}

i32 TaskManager::ConsentChangeHandler(Task& task) {
  // The client service echoes this text back; only then does the send count as delivered.
  task.params["_ipc_ack"] = NewUuidString();
  return DefaultHandler(task);
}

i32 TaskManager::SetHostProductHandler(Task& task) {
  SessionManager::GetInstance(kSingletonGetOrCreate)->OnSetHostProduct(task.params);
  return DefaultHandler(task);
}

}  // namespace zel
