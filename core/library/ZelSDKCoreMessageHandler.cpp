#include "core/library/ZelSDKCoreMessageHandler.h"

#include <utility>

#include "core/common/MessageSink.h"
#include "core/tasks/TaskManager.h"
#include "core/tasks/TaskQueueHooks.h"
#include "core/testing/TestingCaptureScope.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TimerManager.h"
#include "platform/DataDirectory.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "policy/UserConsentSDKCore.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr const char* kSdkVersion = "7.0.4.0";
constexpr const char* kDisabledTarget = "OnDisableZEL";
// Answered even while collection is disabled.
constexpr const char* kExemptNames[] = {"IsZELDisabled", "GetSHA256Hash", "GetDeviceID",
                                        "GetVOQDeviceID", "GetVersion"};
// Registered with the cross-process notifications, in this order.
constexpr const char* kOptInChangedNotification = "NotifyZELOptInChanged";
constexpr const char* kUserUpdatedNotification = "NotifyUserUpdated";
constexpr const char* kUpdateEntitlementNotification = "UpdateEntitlement";

// The cross-process notifications of this handler.
void RegisterNotificationHandler(ZelSDKCoreMessageHandler& handler, const char* name,
                                 CallbackHolder callback) {
  handler.Notifications().RegisterHandler(name, std::move(callback));
}
void UnregisterNotificationHandler(ZelSDKCoreMessageHandler& handler, const char* name) {
  handler.Notifications().UnregisterHandler(name);
}

// ---- The notification handlers as the notification system calls them: (data, context), on
// its window thread, so nothing may leave them.

const JsonValue& NotificationData(u64 data) {
  return data ? reinterpret_cast<const NotificationHandlerData*>(data)->input : JsonValue::Null;
}

int OptInChangedNotification(u64 data, u64 context) {
  return RunGuardedOr("ZelSDKCoreMessageHandler::OptInChanged_NotificationHandler", 0, [&] {
    return ZelSDKCoreMessageHandler::OptInChanged_NotificationHandler(NotificationData(data),
                                                                      nullptr);
  });
}

int UserUpdatedNotification(u64 data, u64 context) {
  return RunGuardedOr("ZelSDKCoreMessageHandler::UserUpdated_NotificationHandler", 0, [&] {
    return ZelSDKCoreMessageHandler::UserUpdated_NotificationHandler(NotificationData(data));
  });
}

int UpdateEntitlementNotification(u64 data, u64 context) {
  return RunGuardedOr("ZelSDKCoreMessageHandler::UpdateYEXNotificationHandler", 0, [&] {
    return ZelSDKCoreMessageHandler::UpdateYEXNotificationHandler(NotificationData(data));
  });
}

// The message sink of the rooms below: the handler as it is when they call (got only for a
// message, got or created for an event, as the task handlers did).
bool SinkToHandlerProcessMessage(const std::string& name, const std::string& text,
                                 std::string& reply) {
  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOnly);
  return handler != nullptr && handler->ProcessMessage(name, text, reply);
}

bool SinkToHandlerSdkAnalyticsProduct(const std::string& sessionId, JsonValue& out) {
  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOnly);
  return handler != nullptr && handler->SdkAnalytics().GetProduct(sessionId, out);
}

void SinkToHandlerFireEvent(const char* eventName, const JsonValue& data) {
  if (ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate)) {
    handler->FireEvent(eventName, data);
  }
}

const MessageSink kHandlerSink = {&SinkToHandlerProcessMessage, &SinkToHandlerSdkAnalyticsProduct,
                                  &SinkToHandlerFireEvent};

}  // namespace

void InstallLibraryHooks() {
  InstallTaskQueueHooks();
  SetMessageSink(&kHandlerSink);
}

ZelSDKCoreMessageHandler* ZelSDKCoreMessageHandler::GetInstance(int mode) {
  return GetSingletonInstance<ZelSDKCoreMessageHandler>(mode, kMessageHandlerSingleton);
}

ZelSDKCoreMessageHandler::ZelSDKCoreMessageHandler()
    : config_(ConfigurationManager::GetInstance(kSingletonGetOrCreate)),
      logFile_(GetLogFilePath(GetDataDirectory(nullptr)).CStr(), IsLogFilePerProcess()) {
  // Before anything below can reach up: the first session or task may come with the first
  // message.
  InstallLibraryHooks();
  InitLoggingAndTimers();
  RegisterSessionMessages(*this);
  RegisterEventMessages(*this);
  RegisterConsentIdentityMessages(*this);
  RegisterSiblingMessages(*this);
  RegisterNotificationHandler(*this, kOptInChangedNotification,
                              CallbackHolder::FromFunction(&OptInChangedNotification));
  RegisterNotificationHandler(*this, kUserUpdatedNotification,
                              CallbackHolder::FromFunction(&UserUpdatedNotification));
  RegisterNotificationHandler(*this, kUpdateEntitlementNotification,
                              CallbackHolder::FromFunction(&UpdateEntitlementNotification));
  for (const char* name : kExemptNames) exemptNames_.insert(name);
}

ZelSDKCoreMessageHandler::~ZelSDKCoreMessageHandler() = default;

bool ZelSDKCoreMessageHandler::IsLogFilePerProcess() {
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
  return config && config->GetIntValue(config_keys::kLogFilePID, kConfigScopeGlobal, false, 0) != 0;
}

FilePath ZelSDKCoreMessageHandler::GetLogFilePath(const FilePath& folder) {
  FilePath path = AppendPath(AppendPath(folder, FilePath(L"Log")), FilePath(L"ZelSDK.log"));
  ZEL_LOG(kLogInfo, "Switching to log file %s:", path.ToUtf8().c_str());
  return path;
}

void ZelSDKCoreMessageHandler::SwitchLogFile(const FilePath& path) {
  logFile_.SetFile(path.CStr(), IsLogFilePerProcess());
  LogStartBanner();
}

void ZelSDKCoreMessageHandler::LogStartBanner() {
  ZEL_LOG(kLogInfo, "-------------------- Start ZelSdkCore -------------------- ");
  ZEL_LOG(kLogInfo, "SDK Version: %s", kSdkVersion);
  ZEL_LOG(kLogInfo, "SDK Path: %s",
          GetSpecialPath(kSpecialPathThisLibraryFile, false).ToUtf8().c_str());
}

void ZelSDKCoreMessageHandler::InitLoggingAndTimers() {
  i64 level =
      config_ ? config_->GetIntValue(config_keys::kLogLevel, kConfigScopeGlobal, false, 0) : 0;
  if (Logger* logger = Logger::GetInstance(kSingletonGetOrCreate))
    logger->SetLevel(static_cast<i32>(level));
  LogStartBanner();
  SetDeletePermissionForAuthenticatedUsers();
  // From here on the task worker ticks the timers; the timer thread ends.
  SetTimer(TimerManager::kManualTrigger, 0, CallbackHolder());
}

i32 ZelSDKCoreMessageHandler::Finalize() {
  JsonValue options;
  options["unload"] = true;
  if (TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly)) tasks->Unload(options);
  if (ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOnly)) {
    config->SaveAll();
  }
  return kResultOk;
}

void ZelSDKCoreMessageHandler::OnRelease() {
  // All three: the notification manager keeps this object's wrapper as their context.
  UnregisterNotificationHandler(*this, kUpdateEntitlementNotification);
  UnregisterNotificationHandler(*this, kOptInChangedNotification);
  UnregisterNotificationHandler(*this, kUserUpdatedNotification);
  RunGuarded("ZelSDKCoreMessageHandler::OnRelease", [&] { Finalize(); });
}

bool ZelSDKCoreMessageHandler::ProcessMessage(const std::string& name, const std::string& data,
                                              std::string& output) {
  if (IsDisabled(name)) {
    return LibraryMessageHandler::ProcessMessage(kDisabledTarget, data, output);
  }
  return LibraryMessageHandler::ProcessMessage(name, data, output);
}

bool ZelSDKCoreMessageHandler::Dispatch(const std::string& name, MessageRecord* record, i32* code) {
  TestingCaptureScope capture(record->input, record->output);
  return LibraryMessageHandler::Dispatch(name, record, code);
}

bool ZelSDKCoreMessageHandler::IsDisabled(const std::string& name) {
  if (exemptNames_.count(name)) return false;
  if (IsDisableToSaveInProgramData()) return true;
  return config_ && config_->IsZELDisabled();
}

void ZelSDKCoreMessageHandler::FireEvent(const char* name, const JsonValue& data) {
  eventListeners_.DispatchEvent(name ? name : "", data);
}

i32 ZelSDKCoreMessageHandler::ClearOptInCacheAndNotify(const char* reason) {
  return OptInChanged_NotificationHandler(JsonValue::Null, reason);
}

i32 ZelSDKCoreMessageHandler::OptInChanged_NotificationHandler(const JsonValue& data,
                                                               const char* reason) {
  ZEL_LOG(kLogDebug, "Opt-in change notification: %s", data.ToText().CStr());
  if (static_cast<u64>(data.GetMember("_pid").AsInt64()) == GetCurrentPid()) return 1;
  if (UserConsentSDKCore* consent = UserConsentSDKCore::GetInstance(kSingletonGetOnly)) {
    consent->Clear(reason ? reason : "notification received", true);
  }
  ZEL_LOG(kLogDebug, "Opt-in change notification: Removed optin status from memory cache");
  if (ZelSDKCoreMessageHandler* handler = GetInstance(kSingletonGetOnly)) {
    handler->FireEvent("OnOptInChange", JsonValue::Null);
  }
  return 0;
}

i32 ZelSDKCoreMessageHandler::UserUpdated_NotificationHandler(const JsonValue& data) {
  ZEL_LOG(kLogDebug, "UserUpdated_NotificationHandler: %s", data.ToText().CStr());
  JsonValue copy = data;
  copy.RemoveMember("_name");
  copy.RemoveMember("_reply");
  if (ZelSDKCoreMessageHandler* handler = GetInstance(kSingletonGetOnly)) {
    handler->FireEvent("OnUserUpdated", copy);
  }
  return 0;
}

i32 ZelSDKCoreMessageHandler::UpdateYEXNotificationHandler(const JsonValue& data) {
  ZEL_LOG(kLogDebug, "UpdateYEXNotificationHandler: %s", data.ToText().CStr());
  if (static_cast<u64>(data.GetMember("_pid").AsInt64()) == GetCurrentPid()) return 1;
  // No opt-out test, no session needed, the product from the data, at the front.
  TaskManager::AddTask(
      TaskCommand::UpdateEntitlement, data,
      kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskAcceptParamsProduct | kTaskUrgent);
  return 0;
}

}  // namespace zel
