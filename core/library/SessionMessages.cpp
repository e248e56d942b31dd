// The messages of sessions and products: open and close sessions, user, group and lineage
// information, the host product, session and product queries.
#include <string>

#include "core/sessions/SessionManager.h"
#include "core/tasks/TaskManager.h"
#include "core/events/TaskPolicy.h"
#include "core/testing/TestingManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/Log.h"
#include "policy/Product.h"
#include "policy/UserConsentSDKCore.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

SessionManager& Sessions() { return Created(SessionManager::GetInstance(kSingletonGetOrCreate)); }

std::string SessionIdOf(const JsonValue& input) { return input.GetMember("session_id").AsString(); }

// Moves "_sdk_api_version" (as text) from input into params when input has it.
void TransferSdkApiVersion(JsonValue& params, JsonValue& input) {
  if (!input.HasMember("_sdk_api_version")) return;
  params["_sdk_api_version"] = input.GetMember("_sdk_api_version").AsString();
  input.RemoveMember("_sdk_api_version");
}

}  // namespace

void RegisterSessionMessages(ZelSDKCoreMessageHandler& handler) {
  using H = ZelSDKCoreMessageHandler;
  handler.AddOperation<&H::OnInitialize>("Initialize");
  handler.AddOperation<&H::OnUnInitialize>("UnInitialize");
  handler.AddOperation<&H::OnSetUserInformation>("SetUserInformation");
  handler.AddOperation<&H::OnGetUserInformation>("GetUserInformation");
  handler.AddOperation<&H::OnSetGroupInformation>("SetGroupInformation");
  handler.AddOperation<&H::OnGetGroupInformation>("GetGroupInformation");
  handler.AddOperation<&H::OnSetLineageInformation>("SetLineageInformation");
  handler.AddOperation<&H::OnSetHostProduct>("SetHostProduct");
  handler.AddOperation<&H::OnSetCloseTimeoutOnProductClose>("SetCloseTimeoutOnProductClose");
  handler.AddOperation<&H::OnGetSessionId>("GetSessionId");
  handler.AddOperation<&H::OnGetProductInfo>("GetProductInfo");
  handler.AddOperation<&H::OnIsBeaconEnabledForOssivo>("IsBeaconEnabledForOssivo");
}

i32 ZelSDKCoreMessageHandler::OnInitialize(MessageRecord& record) {
  Product product(&record.input);
  if (!product.IsValid()) {
    ZEL_LOG(kLogError, "Initialize: Invalid argumets.");
    return kResultInvalidArgs;
  }
  SessionManager& sessions = Sessions();
  if (sessions.IsEmpty()) {
    // The folder is built from the host's ids: only names that stay one plain folder each.
    FilePath folder = product.GetProductFolder();
    if (folder.IsEmpty()) {
      ZEL_LOG(kLogWarn, "Initialize: product ids name no usable folder, the log file stays at %s",
              CurrentLogFilePath().ToUtf8().c_str());
    } else {
      SwitchLogFile(GetLogFilePath(folder));
    }
  }
  // Found or made in one locked step: two concurrent first calls queue one task.
  bool created = false;
  const std::string id = sessions.AddProduct(product, true, &created);
  if (id.empty()) {
    ZEL_LOG(kLogError,
            "Internal Error:%d: Initialize called but we just managed to get an empty session id "
            "which is not valid.",
            kResultWaitFailed);
    return kResultWaitFailed;
  }
  record.output["session_id"] = id;
  record.input["session_id"] = id;
  const std::string key = product.GetDefaultKey().ToString();
  if (!created) {
    ZEL_LOG(kLogWarn, "Initialize called again for product: '%s' and return session id is %s",
            key.c_str(), id.c_str());
    return kResultOk;
  }
  ZEL_LOG(kLogInfo, "Initialize called for product: '%s' and return session id is %s", key.c_str(),
          id.c_str());
  TaskManager::AddTask(TaskCommand::Initialize, record.input, kTaskSkipOptOutCheck);
  if (ConsentStateForTasks() == kResultOptedOut) {
    ZEL_LOG(kLogDebug, "Initialize: User opt-out: No event will be generated");
  }
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnUnInitialize(MessageRecord& record) {
  const std::string id = SessionIdOf(record.input);
  SessionManager& sessions = Sessions();
  sessions.AttachSessionData(record.input, false);
  // Queued while the session still exists, so that its session check finds it.
  TaskManager::AddTask(TaskCommand::UnInitialize, record.input, kTaskSkipOptOutCheck);
  if (!sessions.RemoveProduct(id)) {
    ZEL_LOG(kLogError, "UnInitialize: Failed to remove the product from system with session id %s",
            id.c_str());
    return kResultInvalidArgs;
  }
  ZEL_LOG(kLogInfo, "UnInitialize: Removed the product with session id %s", id.c_str());
  bool last = false;
  if (sessions.IsEmpty()) {
    analytics_.CloseSession();
    const bool testing = TestingManager::IsTesting();
    if (testing) {
      ZEL_LOG(kLogInfo,
              "UnInitialize: Last session id and testing flag(s) enabled - Please ensure to call "
              "FlushEvent or Shutdown before exiting main()");
    }
    Created(TaskManager::GetInstance(kSingletonGetOrCreate)).WrapUp(!testing, 0);
    last = true;
  }
  JsonValue event;
  event["session_id"] = id;
  event["last_session"] = last;
  FireEvent("OnUnInitialize", event);
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnSetUserInformation(MessageRecord& record) {
  const u32 flags = kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskSkipSessionCheck;
  if (record.input.HasMember("user_info")) {
    return TaskManager::AddTask(TaskCommand::SetUserInformation, record.input, flags);
  }
  JsonValue params;
  params.SetEmptyObject();
  TransferSdkApiVersion(params, record.input);
  params["user_info"] = record.input;
  return TaskManager::AddTask(TaskCommand::SetUserInformation, params, flags);
}

i32 ZelSDKCoreMessageHandler::OnGetUserInformation(MessageRecord& record) {
  record.output["user_id"] =
      Created(UserConsentSDKCore::GetInstance(kSingletonGetOrCreate)).GetUserID();
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnSetGroupInformation(MessageRecord& record) {
  return TaskManager::AddTask(TaskCommand::SetGroupInformation, record.input,
                              kTaskSkipOptOutCheck | kTaskSkipSessionCheck);
}

i32 ZelSDKCoreMessageHandler::OnGetGroupInformation(MessageRecord& record) {
  const std::string id = SessionIdOf(record.input);
  if (id.empty()) {
    ZEL_LOG(kLogError, "GetGroupInformation: Invalid session id passed in.");
    return kResultInvalidArgs;
  }
  JsonValue groupInfo;
  if (!Sessions().GetGroupInfo(id, groupInfo)) {
    ZEL_LOG(kLogError, "GetGroupInformation: Failed to get group information for session id %s",
            id.c_str());
    return kResultNoSession;
  }
  record.output = std::move(groupInfo);
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnSetLineageInformation(MessageRecord& record) {
  return TaskManager::AddTask(TaskCommand::SetLineageInformation, record.input,
                              kTaskSkipOptOutCheck | kTaskSkipSessionCheck);
}

i32 ZelSDKCoreMessageHandler::OnSetHostProduct(MessageRecord& record) {
  Sessions().SetHostProduct(SessionIdOf(record.input));
  return TaskManager::AddTask(TaskCommand::SetHostProduct, record.input, kTaskSkipOptOutCheck);
}

i32 ZelSDKCoreMessageHandler::OnSetCloseTimeoutOnProductClose(MessageRecord& record) {
  return TaskManager::AddTask(
      TaskCommand::SetCloseTimeoutOnProductClose, record.input,
      kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskSkipSessionCheck);
}

i32 ZelSDKCoreMessageHandler::OnGetSessionId(MessageRecord& record) {
  std::string id;
  const i32 result = Sessions().GetSessionId(id);
  if (result != kResultOk) {
    ZEL_LOG(kLogError, "GetSessionId: Failed to get session id. Error code: %d", result);
    return result;
  }
  record.output["session_id"] = id;
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnGetProductInfo(MessageRecord& record) {
  const std::string id = SessionIdOf(record.input);
  if (!Sessions().GetProduct(id, record.output)) {
    ZEL_LOG(kLogError, "GetProductInfo: Failed to get product info for session id %s. ",
            id.c_str());
    return kResultInvalidArgs;
  }
  record.output.RemoveMember("facets");
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnIsBeaconEnabledForOssivo(MessageRecord& record) {
  return Sessions().IsBeaconEnabledForOssivo(record.input) ? kResultOk : kResultFiltered;
}

}  // namespace zel
