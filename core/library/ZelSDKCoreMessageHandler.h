#pragma once

#include <new>
#include <set>
#include <string>

#include "core/common/Created.h"
#include "core/library/LibraryMessageHandler.h"
#include "core/library/MessageRecord.h"
#include "core/notify/NotificationSystemWrapper.h"
#include "core/events/ZELEventListenerInterProcessMessage.h"
#include "core/track/ZELSDKAnalyticsManager.h"
#include "foundation/CallbackHolder.h"
#include "foundation/JsonValue.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"
#include "platform/LogTargetFile.h"

namespace zel {

class ConfigurationManager;

// The one object every host message reaches; constructing it is the library's start-up (log
// file, log level, manual timer ticks, the message map, the notification handlers). While
// collection is disabled every message but the exempt queries is answered by "OnDisableZEL".
// Messages run on the callers' threads concurrently; the map, the exempt set and the
// registrations are written only during construction and release.
class ZelSDKCoreMessageHandler : public LibraryMessageHandler, public Singleton {
 public:
  // Mode 0 gets or creates (the start-up), 1 only gets, 2 releases (then null).
  static ZelSDKCoreMessageHandler* GetInstance(int mode);

  ZelSDKCoreMessageHandler();
  ~ZelSDKCoreMessageHandler() override;

  // Winds the task worker up (queued work drained first) and saves the configuration; 0.
  i32 Finalize() override;
  // The disable test, then the dispatch of LibraryMessageHandler.
  bool ProcessMessage(const std::string& name, const std::string& data,
                      std::string& output) override;
  // The testing capture of the message's reply, then the operation. Operations that pass a
  // message on call this with their own record.
  bool Dispatch(const std::string& name, MessageRecord* record, i32* code) override;
  // Unregisters the notification handlers, then Finalize.
  void OnRelease() override;

  // Whether name is answered by "OnDisableZEL" now.
  bool IsDisabled(const std::string& name);
  // Passes a named event to the registered listeners; their results are ignored.
  void FireEvent(const char* name, const JsonValue& data);
  // The listeners registered with "EventListener"; they live as long as the handler.
  ZELEventListener& EventListeners() { return eventListeners_; }
  // Clears the consent cache as a notification would, and fires "OnOptInChange"; 0.
  i32 ClearOptInCacheAndNotify(const char* reason);

  // The machine-wide folder test: true (disabled) when the library works machine-wide and
  // Authenticated Users lack DELETE on the machine-wide SDK folder. Read on every call.
  static bool IsDisableToSaveInProgramData();
  // Grants Authenticated Users DELETE on the machine-wide SDK folder (created when missing);
  // true when they have it.
  static bool SetDeletePermissionForAuthenticatedUsers();

  // Notification handlers; 1 for a process's own broadcast, else 0.
  static i32 OptInChanged_NotificationHandler(const JsonValue& data, const char* reason);
  static i32 UserUpdated_NotificationHandler(const JsonValue& data);
  static i32 UpdateYEXNotificationHandler(const JsonValue& data);

  // "LogFilePID" of the configuration is set (or the per-process marker forces it).
  static bool IsLogFilePerProcess();
  // folder \ "Log" \ "ZelSDK.log".
  static FilePath GetLogFilePath(const FilePath& folder);
  // Moves the log file to path (an open file of the same path is kept) and writes the banner.
  void SwitchLogFile(const FilePath& path);
  void LogStartBanner();
  // The log file's path after per-process naming.
  FilePath CurrentLogFilePath() { return logFile_.GetPath(); }
  // The cross-process notifications this handler registered.
  NotificationSystemWrapper& Notifications() { return notifications_; }
  // The SDK's own analytics, whose pseudo session the session check asks about.
  ZELSDKAnalyticsManager& SdkAnalytics() { return analytics_; }

  // Binds a message name to an operation of this class.
  template <i32 (ZelSDKCoreMessageHandler::*Operation)(MessageRecord&)>
  void AddOperation(const char* name) {
    SetOperation(name, CallbackHolder::FromMember(&CallOperation<Operation>, this));
  }

  // Messages of sessions and products.
  i32 OnInitialize(MessageRecord& record);
  i32 OnUnInitialize(MessageRecord& record);
  i32 OnSetUserInformation(MessageRecord& record);
  i32 OnGetUserInformation(MessageRecord& record);
  i32 OnSetGroupInformation(MessageRecord& record);
  i32 OnGetGroupInformation(MessageRecord& record);
  i32 OnSetLineageInformation(MessageRecord& record);
  i32 OnSetHostProduct(MessageRecord& record);
  i32 OnSetCloseTimeoutOnProductClose(MessageRecord& record);
  i32 OnGetSessionId(MessageRecord& record);
  i32 OnGetProductInfo(MessageRecord& record);
  i32 OnIsBeaconEnabledForOssivo(MessageRecord& record);
  // Messages of events.
  i32 OnIsCollectionEnabled(MessageRecord& record);
  i32 OnTrackEvent(MessageRecord& record);
  i32 OnRegisterModule(MessageRecord& record);
  i32 OnCrash(MessageRecord& record);
  i32 OnUpdateLiFlow(MessageRecord& record);
  i32 OnUpdateLiData(MessageRecord& record);
  i32 OnFlushEvent(MessageRecord& record);
  i32 OnHeartBeat(MessageRecord& record);
  i32 OnEventListener(MessageRecord& record);
  i32 OnSendSDKAnalytics(MessageRecord& record);
  // Messages of consent.
  i32 OnIsOptedIn(MessageRecord& record);
  i32 OnSetOptedIn(MessageRecord& record);
  i32 OnIsDADialogShown(MessageRecord& record);
  i32 OnSetDADialogShown(MessageRecord& record);
  i32 OnSyncUserConsent(MessageRecord& record);
  i32 OnIsDialogStringsAvailable(MessageRecord& record);
  i32 OnGetDADialogStrings(MessageRecord& record);
  // Messages of identity and versions.
  i32 OnGetDeviceID(MessageRecord& record);
  i32 OnGetVOQDeviceID(MessageRecord& record);
  i32 OnGetSHA256Hash(MessageRecord& record);
  i32 OnGetVersion(MessageRecord& record);
  // Messages of testing.
  i32 OnSetTestingFlags(MessageRecord& record);
  i32 OnSetTestingCallback(MessageRecord& record);
  // Installer mode and disabling; neither is saved.
  i32 OnSetInstallerMode(MessageRecord& record);
  i32 OnIsZELDisabled(MessageRecord& record);
  i32 OnDisableZEL(MessageRecord& record);
  // "OnDisableZEL": the answer of every message rerouted while disabled.
  i32 OnZELDisabledMessage(MessageRecord& record);
  // Internal messages of sibling modules and of the library itself.
  i32 OnInternalMessageSessionData(MessageRecord& record);
  i32 OnInternalMessage(MessageRecord& record);

 private:
  template <i32 (ZelSDKCoreMessageHandler::*Operation)(MessageRecord&)>
  static int CallOperation(u64 self, u64 record) {
    return (reinterpret_cast<ZelSDKCoreMessageHandler*>(self)->*Operation)(
        *reinterpret_cast<MessageRecord*>(record));
  }

  // Start-up step: log level from the configuration, banner, folder grant, manual timer ticks.
  void InitLoggingAndTimers();

  // Borrowed: released after this handler, and never replaced while it lives.
  ConfigurationManager* config_;
  std::set<std::string> exemptNames_;
  LogTargetFile logFile_;
  NotificationSystemWrapper notifications_;
  ZELEventListenerInterProcessMessage eventListeners_;
  ZELSDKAnalyticsManager analytics_;
};

// Each group of messages binds its names to its operations.
void RegisterSessionMessages(ZelSDKCoreMessageHandler& handler);
void RegisterEventMessages(ZelSDKCoreMessageHandler& handler);
void RegisterConsentIdentityMessages(ZelSDKCoreMessageHandler& handler);
// "InternalMessageEnableBeacon" (records a session's Beacon state and, when Beacon is on, tells
// the Beacon core where this library lies).
void RegisterSiblingMessages(ZelSDKCoreMessageHandler& handler);

// Installs what the rooms below reach up through: the task queue's operations and the
// handler's message sink. The handler's constructor calls it; a second call installs the same
// tables again.
void InstallLibraryHooks();

}  // namespace zel
