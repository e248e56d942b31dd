#pragma once

#include <atomic>
#include <string>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Stopwatch.h"
#include "foundation/Types.h"
#include "policy/OptInStatus.h"
#include "policy/UserConsentCommon.h"
#include "policy/WatchedFile.h"

namespace zel {

// The current user's consent as last read from the consent files that the client service
// writes ("ui.json" and the "UserConsent" folder), refreshed at most once per interval
// ("ucTimerSec", 60 s) and whenever the cache is cleared. Changes the host asks for are
// queued for the client service through UserConsentHooks; this library never writes the
// files. Any thread may call any operation. The consent lock is never held while a task is
// queued or waited for: a task that runs at once, or the worker asking for the state, would
// otherwise deadlock with it.
class UserConsentSDKCore : public Singleton {
 public:
  // Written into a queued request that carries none.
  static constexpr const char* kSdkApiVersion = "7.0.4.0";
  // How long a blocking sync waits for the cache to be cleared or re-read, and how often it
  // looks.
  static constexpr i64 kBlockingSyncWaitMs = 1000;
  static constexpr i64 kBlockingSyncPollMs = 100;
  // The refresh interval while a first sync is awaited.
  static constexpr i64 kQuickRefreshMs = 1000;

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static UserConsentSDKCore* GetInstance(int mode = kSingletonGetOrCreate);

  // Clears with reset watches, so the first question reads the files.
  UserConsentSDKCore();
  ~UserConsentSDKCore() override = default;
  void OnRelease() override {}

  // The status after a refresh; preferences (when given) receive the cached "preferences".
  u32 IsOptedIn(JsonValue* preferences = nullptr);
  // After a refresh: 10 not ready, 11 the user still has to act, else 0.
  u32 IsDADialogShown();
  // The user id of "ui.json", read now.
  std::string GetUserID();
  // 0 when the client service's dialog copy of the locale exists, else 10.
  u32 IsDialogStringsAvailable(const std::string& locale);
  // The dialog copy of the locale, fetched through a blocking sync when its file is missing
  // and completed from the default copy; 0.
  u32 GetDADialogStrings(JsonValue& out, const std::string& locale);
  // 3 for an invalid request or one without "DialogShown"; else a queued task's result, or 0
  // when nothing changes.
  u32 SetDADialogShown(const JsonValue& request);
  // The result of queueing the sync task.
  u32 SyncUserConsent(const JsonValue& request);
  // 3 for an invalid request; 0 when nothing changes (nothing is queued); else the result of
  // queueing the change. A change that opts the user out is cached at once.
  u32 SetOptedIn(const JsonValue& request);

  // Drops the cached state. With resetWatches both files are read again at the next
  // question; without, only files whose time changed are, after the interval (at once in
  // the blocking testing mode).
  void Clear(const char* reason, bool resetWatches);

  // Queues command with a copy of request (null for none) for the client service, with the
  // command's flags or-ed with extraFlags. A blocking task then waits up to 1 s for the cache
  // to be cleared or re-read, and clears it itself when that does not happen. Never call it
  // holding the consent lock.
  i32 AddSyncTask(const JsonValue& request, u32 extraFlags, u32 command);

  // Null: false with a log line. Each "preferences" entry needs a non-empty "consentId" and a
  // non-null "optIn".
  static bool IsOptinValid(const JsonValue& request);

 private:
  // read() under the lock after a refresh; the first sync task, when due, is queued with the
  // lock released and read() then runs under the lock taken again.
  template <typename Read>
  u32 ReadAfterRefresh(Read read);
  // Under the lock: when the interval has passed, the files are read again. True when the
  // first sync task is due then.
  bool RefreshLocked();
  void ReloadLocked();
  bool LoadUserIDLocked();
  bool ReloadConsentFileLocked();
  // Under the lock: whether no consent is cached and no first sync task was queued since the
  // last clear; marks it queued and looks every second from then on.
  bool IsOptInTaskDueLocked();
  // Without the lock: queues the first sync task (in the blocking testing mode, then reads the
  // files again at once).
  void AddOptInTaskOnce();
  // A new refresh stopwatch (1 s when quick, else "ucTimerSec"); bumps the generation.
  void ArmRefreshLocked(bool startExpired, bool quick);
  void ClearLocked(const char* reason, bool resetWatches);
  // The change test of SetOptedIn; true when request changes the cached consent.
  bool UpdateOptInIfChanged(const JsonValue& request);
  // Ends a blocking wait: no consent state left, the cache cleared or re-read since token, or
  // the task queue quitting.
  static bool IsBlockingSyncDone(u64 token);

  RecursiveMutex lock_;
  UserConsentCommon cache_;
  WatchedFile userInfoFile_;
  WatchedFile consentFile_;
  Stopwatch refresh_{kQuickRefreshMs};
  // Counts the stopwatches made; a blocking wait compares it without the lock.
  std::atomic<u64> refreshGeneration_{0};
};

}  // namespace zel
