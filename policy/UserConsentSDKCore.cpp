#include "policy/UserConsentSDKCore.h"

#include <limits>

#include "foundation/CallbackHolder.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SingletonNames.h"
#include "foundation/WaitUntil.h"
#include "platform/FileIo.h"
#include "platform/FilePath.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "policy/ConsentFiles.h"
#include "policy/JsonShape.h"
#include "policy/UserConsentCacheManager.h"
#include "policy/UserConsentHooks.h"

namespace zel {
namespace {

namespace keys = config_keys;

constexpr const char* kPreferences = "preferences";
constexpr const char* kSdkApiVersionKey = "_sdk_api_version";
constexpr i32 kInvalidRequest = kResultInvalidArgs;
constexpr i32 kFetchCopyTimeoutMs = 10000;

std::string Text(const JsonValue& value) { return value.ToText().ToString(); }

ConfigurationManager* Config() { return ConfigurationManager::GetInstance(); }

// The request without its "_sdk_api_version", which moves into the new object beside it.
JsonValue WrapPreferences(const JsonValue& request) {
  JsonValue rest = request;
  JsonValue wrapped;
  // The version has to stay at the top level: AddSyncTask looks for it there and would otherwise
  // add its own. {"_sdk_api_version": "1", "a": true} becomes {"_sdk_api_version": "1",
  // "preferences": {"a": true}}.
  if (rest.HasMember(kSdkApiVersionKey)) {
    wrapped[kSdkApiVersionKey] = rest.GetMember(kSdkApiVersionKey);
    rest.RemoveMember(kSdkApiVersionKey);
  }
  wrapped[kPreferences] = std::move(rest);
  return wrapped;
}

// The entries of an opt-out request as they are cached: each "optIn" the boolean it counts
// as; an empty array for a request without entries.
JsonValue RequestedEntries(const JsonValue& request) {
  JsonValue entries;
  entries.Parse("[]");
  const JsonValue& requested = request.GetMember(kPreferences);
  for (int i = 0; i < requested.Size(); ++i) {
    JsonValue entry = requested.At(i);
    entry["optIn"] = UserConsentCommon::IsTrue(requested.At(i).GetMember("optIn"));
    entries.Insert(entry, entries.Size(), false);
  }
  return entries;
}

}  // namespace

UserConsentSDKCore* UserConsentSDKCore::GetInstance(int mode) {
  return GetSingletonInstance<UserConsentSDKCore>(mode, kUserConsentSingleton);
}

// Resetting the watches also starts the timer expired, so the first query reads the files.
UserConsentSDKCore::UserConsentSDKCore() { Clear("from constructor", true); }

bool UserConsentSDKCore::IsOptinValid(const JsonValue& request) {
  if (IsJsonNull(request)) {
    ZEL_LOG(kLogError, "IsOptinValid: null passed");
    return false;
  }
  const JsonValue& preferences = request.GetMember(kPreferences);
  // A request without entries passes, as {"OptIN": true} must. The position id "-" is not empty
  // and passes as well.
  for (int i = 0; i < preferences.Size(); ++i) {
    const JsonValue& entry = preferences.At(i);
    if (entry.GetMember("consentId").GetString().IsEmpty()) {
      ZEL_LOG(kLogError, "IsOptinValid: consentId not present in %s", Text(request).c_str());
      return false;
    }
    if (entry.GetMember("optIn").IsNull()) {
      ZEL_LOG(kLogError, "IsOptinValid: optIn is null in %s", Text(request).c_str());
      return false;
    }
  }
  return true;
}

void UserConsentSDKCore::ArmRefreshLocked(bool startExpired, bool quick) {
  i64 intervalMs = kQuickRefreshMs;
  if (!quick) {
    // Without a configuration (out of memory) the default interval holds.
    ConfigurationManager* config = Config();
    i64 seconds = config ? config->GetIntValue(keys::kUcTimerSec, kConfigScopeGlobal, false,
                                               keys::kUcTimerSecDefault)
                         : keys::kUcTimerSecDefault;
    intervalMs = seconds > std::numeric_limits<i64>::max() / 1000 ? std::numeric_limits<i64>::max()
                                                                  : seconds * 1000;
  }
  refresh_ = Stopwatch(intervalMs, 0, startExpired);
  refreshGeneration_.fetch_add(1);
}

void UserConsentSDKCore::Clear(const char* reason, bool resetWatches) {
  RunGuarded("UserConsentSDKCore::Clear", [&] {
    ScopedLock guard(lock_);
    ClearLocked(reason, resetWatches);
  });
}

void UserConsentSDKCore::ClearLocked(const char* reason, bool resetWatches) {
  cache_.Clear(reason);
  bool startExpired;
  if (resetWatches) {
    userInfoFile_.SetPath(GetUserInfoFilePath());
    consentFile_.SetPath(FilePath());
    startExpired = true;
  } else {
    startExpired = ConsentIsBlockingOptinMode();
  }
  ArmRefreshLocked(startExpired, false);
  if (ConfigurationManager* config = Config()) config->RemoveValue(keys::kOptinTaksAdded);
  ZEL_LOG(kLogDebug, "UserConsentSDKCore:Clear - user consent from memory - reason: %s",
          reason ? reason : "");
}

bool UserConsentSDKCore::LoadUserIDLocked() {
  if (!userInfoFile_.HasChanged()) return false;
  // The cache is emptied before the path changes, so one user's consent is never reported for the
  // next. The watches are kept, since this method is in the middle of using them.
  ClearLocked("ui.json updated", false);
  const FilePath& userInfo = userInfoFile_.GetPath();
  bool exists = PathExists(userInfo);
  std::string userId;
  if (exists) {
    userId = ReadUserId(userInfo);
    if (!IsSafeUserId(userId)) {
      ZEL_LOG(kLogWarn, "UserConsentSDKCore::LoadUserID: user id refused as a file name");
    }
    consentFile_.SetPath(GetUserConsentFilePath(userId));
  } else {
    consentFile_.SetPath(FilePath());
  }
  ZEL_LOG(kLogInfo, "UserConsentSDKCore::LoadUserID: %s", userId.c_str());
  return exists;
}

bool UserConsentSDKCore::ReloadConsentFileLocked() {
  if (!consentFile_.HasChanged()) return false;
  JsonValue document;
  const FilePath& path = consentFile_.GetPath();
  // A missing or unreadable document stays null, and SetUserConsent then drops what was cached, so
  // the status falls back to not ready.
  if (PathExists(path)) {
    std::string text = ReadTextFile(path);
    if (!document.Parse(text)) document.Reset();
  }
  bool stored = cache_.SetUserConsent(document);
  // Goes back to the configured interval after a quick phase, and ends a blocking wait through the
  // generation count.
  ArmRefreshLocked(false, false);
  return stored;
}

// The order matters: the first call may set the path of another user's consent file, whose change
// the second one then looks for.
void UserConsentSDKCore::ReloadLocked() {
  LoadUserIDLocked();
  ReloadConsentFileLocked();
}

bool UserConsentSDKCore::IsOptInTaskDueLocked() {
  if (cache_.GetStatus(nullptr) != kOptInStatusNotReady) return false;
  ConfigurationManager* config = Config();
  // No configuration to mark the task in: none is queued, or it would be queued every second.
  if (!config) return false;
  if (config->GetIntValue(keys::kOptinTaksAdded, kConfigScopeRuntime, false, 0) != 0) {
    return false;
  }
  config->SetIntValue(keys::kOptinTaksAdded, 1);
  // Until the consent file changes the files are looked at every second.
  ArmRefreshLocked(false, true);
  return true;
}

bool UserConsentSDKCore::RefreshLocked() {
  // While the timer has not run out, the query is answered from memory without looking at the
  // files.
  if (!refresh_.Check(false)) return false;
  ReloadLocked();
  return IsOptInTaskDueLocked();
}

void UserConsentSDKCore::AddOptInTaskOnce() {
  AddSyncTask(JsonValue(), 0, kConsentTaskSyncUserConsent);
  // In blocking mode AddSyncTask has already waited for the sync, so the files are read again to
  // let the pending query see its result.
  if (ConsentIsBlockingOptinMode()) {
    ScopedLock guard(lock_);
    ReloadLocked();
  }
}

// Runs read under lock_, in the same locked section as the refresh when no task is due. Otherwise
// the lock is given up while the task is queued, since a blocking one waits for other threads that
// need the lock to reload; read then runs under a new lock.
template <typename Read>
u32 UserConsentSDKCore::ReadAfterRefresh(Read read) {
  {
    ScopedLock guard(lock_);
    if (!RefreshLocked()) return read();
  }
  AddOptInTaskOnce();
  ScopedLock guard(lock_);
  return read();
}

u32 UserConsentSDKCore::IsOptedIn(JsonValue* preferences) {
  return RunGuardedOr<u32>("UserConsentSDKCore::IsOptedIn", kOptInStatusNotReady, [&] {
    return ReadAfterRefresh([&] { return cache_.GetStatus(preferences); });
  });
}

u32 UserConsentSDKCore::IsDADialogShown() {
  return RunGuardedOr<u32>("UserConsentSDKCore::IsDADialogShown", kOptInStatusNotReady, [&] {
    return ReadAfterRefresh([&] { return cache_.IsDialogShown(); });
  });
}

std::string UserConsentSDKCore::GetUserID() {
  // Reads the file each time and touches no cached member, so it takes no lock.
  return RunGuardedOr<std::string>("UserConsentSDKCore::GetUserID", std::string(),
                                   [&] { return ReadUserId(GetUserInfoFilePath()); });
}

u32 UserConsentSDKCore::IsDialogStringsAvailable(const std::string& locale) {
  return RunGuardedOr<u32>(
      "UserConsentSDKCore::IsDialogStringsAvailable", kOptInStatusNotReady, [&]() -> u32 {
        return PathExists(GetDialogStringsFilePath(locale)) ? kOptInStatusOptedIn
                                                            : kOptInStatusNotReady;
      });
}

u32 UserConsentSDKCore::GetDADialogStrings(JsonValue& out, const std::string& locale) {
  return RunGuardedOr<u32>(
      "UserConsentSDKCore::GetDADialogStrings", kOptInStatusNotReady, [&]() -> u32 {
        // A locale that could name another path is taken as "en" everywhere, so the file asked
        // for, the file read and the copy's "locale" agree.
        const std::string safeLocale = MakeSafeLocale(locale);
        const FilePath path = GetDialogStringsFilePath(safeLocale);
        if (!PathExists(path)) {
          JsonValue request;
          request["locale"] = safeLocale;
          request["_fetchConsentCopy"] = true;
          request["_timeout"] = kFetchCopyTimeoutMs;
          // The wait flag makes this call block even outside blocking mode, because the file is
          // looked for again right afterwards. The result is not used; only the file's presence
          // counts.
          AddSyncTask(request, kConsentTaskWait, kConsentTaskSyncUserConsent);
        }
        out.Reset();
        if (PathExists(path)) {
          // Content that is not a usable object is dropped, so that the filling below supplies
          // every key instead of mixing with it.
          if (!out.Parse(ReadTextFile(path)) || !IsJsonObjectOrEmpty(out)) out.Reset();
        } else {
          ZEL_LOG(kLogWarn,
                  "UserConsentSDKCore:GetDADialogStrings: cannot find dialog string locale "
                  "file '%s' for locale %s",
                  path.ToUtf8().c_str(), safeLocale.c_str());
        }
        UserConsentCacheManager::FillMissingDialogKeys(out, safeLocale);
        UserConsentCacheManager::AddLegacyDialogKeys(out);
        ZEL_LOG(kLogInfo, "UserConsentSDKCore:GetDADialogStrings: %s %s", safeLocale.c_str(),
                Text(out).c_str());
        // Also returned when the file was missing, since out has been completed from the default
        // copy by then.
        return kOptInStatusOptedIn;
      });
}

bool UserConsentSDKCore::UpdateOptInIfChanged(const JsonValue& request) {
  JsonValue preferences;
  const u32 status = IsOptedIn(&preferences);
  ScopedLock guard(lock_);
  if (status == kOptInStatusNotReady || cache_.IsFromRequest()) {
    // No consent file to merge into: the request's own entries decide, and it is always sent.
    // An opt-out stops work now, until a consent file is read or the cache is cleared.
    if (UserConsentCommon::IsOptOutRequest(request)) {
      cache_.SetRequestedOptOut(RequestedEntries(request));
      ArmRefreshLocked(ConsentIsBlockingOptinMode(), true);
      Config()->RemoveValue(keys::kOptinTaksAdded);
    } else if (cache_.IsFromRequest()) {
      ClearLocked("api called to change opt-in", false);
    }
    return true;
  }
  if (!UserConsentCommon::SetOptedIn(preferences, request)) return false;
  if (UserConsentCommon::ComputeOptInStatus(preferences) == kOptInStatusOptedOut) {
    // An opt-out must stop work now, not when the client service has rewritten the files:
    // the merged entries stay cached until the consent file changes, looked for every second.
    cache_.SetPreferences(preferences);
    ArmRefreshLocked(ConsentIsBlockingOptinMode(), true);
    if (ConfigurationManager* config = Config()) config->RemoveValue(keys::kOptinTaksAdded);
  } else {
    ClearLocked("api called to change opt-in", false);
  }
  return true;
}

u32 UserConsentSDKCore::SetOptedIn(const JsonValue& request) {
  return RunGuardedOr<u32>("UserConsentSDKCore::SetOptedIn", kInvalidRequest, [&]() -> u32 {
    JsonValue wrapped;
    const JsonValue* used = &request;
    if (!IsJsonNull(request) && !request.HasMember(kPreferences) && !request.HasMember("OptIN")) {
      wrapped = WrapPreferences(request);
      used = &wrapped;
    }
    if (!IsOptinValid(*used)) return kInvalidRequest;
    if (!UpdateOptInIfChanged(*used)) return kResultOk;
    return static_cast<u32>(AddSyncTask(*used, 0, kConsentTaskSetOptedIn));
  });
}

u32 UserConsentSDKCore::SetDADialogShown(const JsonValue& request) {
  return RunGuardedOr<u32>("UserConsentSDKCore::SetDADialogShown", kInvalidRequest, [&]() -> u32 {
    if (!IsOptinValid(request) || !request.HasMember("DialogShown")) return kInvalidRequest;
    bool current = IsDADialogShown() == kOptInStatusOptedIn;
    bool dialogChange = request.GetMember("DialogShown").AsBool() != current;
    // Preferences are merged even when the dialog state alone would queue the task, so that
    // an opt-out among them takes effect at once.
    bool consentChange = request.HasMember(kPreferences) && UpdateOptInIfChanged(request);
    if (dialogChange || consentChange) {
      return static_cast<u32>(AddSyncTask(request, 0, kConsentTaskSetDADialogShown));
    }
    ZEL_LOG(kLogDebug, "UserConsentSDKCore:SetDADialogShown: Skipping API call as values are same");
    return kResultOk;
  });
}

u32 UserConsentSDKCore::SyncUserConsent(const JsonValue& request) {
  return RunGuardedOr<u32>("UserConsentSDKCore::SyncUserConsent", kInvalidRequest, [&]() -> u32 {
    return static_cast<u32>(AddSyncTask(request, 0, kConsentTaskSyncUserConsent));
  });
}

// The instance is looked up on each poll without creating one, since it may go away during the
// wait. Its absence, a moved generation or a quitting queue each end the wait.
bool UserConsentSDKCore::IsBlockingSyncDone(u64 token) {
  UserConsentSDKCore* consent = GetInstance(kSingletonGetOnly);
  return !consent || consent->refreshGeneration_.load() != token || ConsentIsTaskQueueQuitting();
}

i32 UserConsentSDKCore::AddSyncTask(const JsonValue& request, u32 extraFlags, u32 command) {
  JsonValue params = request;
  bool blockingMode = ConsentIsBlockingOptinMode();
  // A plain sync task gets 1 + 2 + 4 and the front bit 32, which makes 39; with the wait bit 64 it
  // is 103.
  u32 flags =
      kConsentTaskSkipOptOutCheck | kConsentTaskAllowEmptySession | kConsentTaskSkipSessionCheck;
  if (command == kConsentTaskSyncUserConsent) flags |= kConsentTaskAtFront;
  if (blockingMode) flags |= kConsentTaskWait;
  flags |= extraFlags;
  bool blocking = (flags & kConsentTaskWait) != 0;
  // Read before the task is queued. A task that finishes before the wait begins has then already
  // moved the generation away from token; read afterwards, the change would go unnoticed and the
  // wait would run to its end.
  u64 token = refreshGeneration_.load();
  ZEL_LOG(kLogDebug, "Adding %sblocking sync task with param %s", blocking ? "" : "non-",
          Text(params).c_str());
  // A version given by the caller is kept.
  if (!params.HasMember(kSdkApiVersionKey)) params[kSdkApiVersionKey] = kSdkApiVersion;
  i32 result = ConsentAddTask(command, params, flags);
  if (blocking) {
    CallbackHolder done =
        CallbackHolder::FromStdFunction([token](u64) { return IsBlockingSyncDone(token) ? 1 : 0; });
    if (!WaitUntil(done, 0, kBlockingSyncWaitMs, kBlockingSyncPollMs)) {
      // After a timeout the state is reset completely, so the next query starts from the files.
      // The lookup does not create an instance, so one already gone is not brought back just to be
      // cleared.
      if (UserConsentSDKCore* consent = GetInstance(kSingletonGetOnly)) {
        consent->Clear("blocking call: manual reset as no notification recevied in 1 second", true);
      }
    }
  }
  // This is the queue's own result; a wait that timed out does not alter it.
  return result;
}

}  // namespace zel
