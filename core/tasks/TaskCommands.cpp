// What each task command does once the worker (or, for kTaskRunNow, the caller) runs it.
#include "core/events/EventManager.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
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

// The manager a get-or-create gave, or null (logged): its creation failed for want of memory,
// and the command answers the operation's failure.
template <typename T>
T* GotOrCreated(const char* where) {
  T* instance = T::GetInstance(kSingletonGetOrCreate);
  if (!instance) ZEL_LOG(kLogError, "%s: the manager could not be created", where);
  return instance;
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
  EventManager* events = GotOrCreated<EventManager>("TaskManager::DefaultHandler");
  if (!events) return kResultInvalidArgs;
  return events->save(task.params, HasFileMark(task));
}

i32 TaskManager::UnInitializeHandler(Task& task) {
  SessionManager* sessions = GotOrCreated<SessionManager>("TaskManager::UnInitializeHandler");
  EventManager* events = GotOrCreated<EventManager>("TaskManager::UnInitializeHandler");
  if (!sessions || !events) return kResultInvalidArgs;
  sessions->DropSessionData(task.params);
  JsonValue productView = task.params;
  FilterRemoveProduct(Product(&productView).GetKey().ToString());
  return events->save(task.params, HasFileMark(task));
}

i32 TaskManager::IsCollectionEnabledHandler(Task& task) {
  return FilterIsCollectionEnabled(task.params);
}

i32 TaskManager::HeartBeatHandler(Task& task) {
  SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOnly);
  if (sessions == nullptr) return kResultOk;
  // A session closed meanwhile, or nothing to report: no event.
  if (!sessions->UpdateHeartBeat(task.params.GetMember("session_id").AsString(), task.params)) {
    return kResultOk;
  }
  EventManager* events = GotOrCreated<EventManager>("TaskManager::HeartBeatHandler");
  if (!events) return kResultInvalidArgs;
  return events->save(task.params, HasFileMark(task));
}

i32 TaskManager::TrackEventHandler(Task& task) {
  EventManager* events = GotOrCreated<EventManager>("TaskManager::TrackEventHandler");
  if (!events) return kResultInvalidArgs;
  if (!FilterIsReadyForEvent(task.params)) {
    ZEL_LOG(kLogDebug, "Filter not ready, skip filtering");
    return events->save(task.params, false);
  }
  ZEL_LOG(kLogDebug, "Performing white list filter within TaskManager::TrackEventHandler");
  JsonValue output;
  FilterEvent(task.params, output, 0);
  if (output.IsNull() || output.Size() == 0) {
    ZEL_LOG(kLogDebug, "event filtered out and not saved!");
    return kResultOk;
  }
  // What goes out is the filter's output, not the task's own parameters.
  output["_command"] = "Enrich";
  return events->save(output, false);
}

i32 TaskManager::OnCrashHandler(Task& task) {
  EventManager* events = GotOrCreated<EventManager>("TaskManager::OnCrashHandler");
  return events ? events->WriteCrashEventFile(task.params) : kResultInvalidArgs;
}

i32 TaskManager::CloseOpenSessionsHandler(Task& task) {
  EventManager* events = GotOrCreated<EventManager>("TaskManager::CloseOpenSessionsHandler");
  return events ? events->WriteEventFile(task.params) : kResultInvalidArgs;
}

i32 TaskManager::UpdateEntitlementHandler(Task& task) {
  return FilterUpdateEntitlement(task.params);
}

i32 TaskManager::WaitDoneHandler(Task& /*task*/) {
  waitState_ = kWaitDoneReported;
  return kResultOk;
}

i32 TaskManager::TestingCallbackDoneHandler(Task& task) {
  return TestingManager::AddCallbackTestingData(task.params);
}

i32 TaskManager::LaunchClientServiceHandler(Task& task) {
  EventManager* events = GotOrCreated<EventManager>("TaskManager::LaunchClientServiceHandler");
  if (!events) return kResultInvalidArgs;
  return events->LaunchClientService(task.params.GetMember("force").AsBool());
}

i32 TaskManager::SetGroupInformationHandler(Task& task) {
  JsonValue group;
  group.SetEmptyObject();
  for (const char* member : kGroupMembers) {
    if (task.params.HasMember(member)) group[member] = task.params.GetMember(member);
  }
  const std::string id = task.params.GetMember("session_id").AsString();
  SessionManager* sessions =
      GotOrCreated<SessionManager>("TaskManager::SetGroupInformationHandler");
  if (!sessions) return kResultInvalidArgs;
  if (sessions->SetGroupInfo(id, group)) {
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
  SessionManager* sessions = GotOrCreated<SessionManager>("TaskManager::SetHostProductHandler");
  if (!sessions) return kResultInvalidArgs;
  sessions->OnSetHostProduct(task.params);
  return DefaultHandler(task);
}

}  // namespace zel
