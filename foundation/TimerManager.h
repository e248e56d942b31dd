#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "foundation/CallbackHolder.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/StdThread.h"
#include "foundation/Types.h"

namespace zel {

// True when now - last - interval >= -9: 9 ms early counts as reached.
bool IsTimeReached(u64 now, u64 last, i64 interval);

struct TimerRecord {
  i64 interval = 0;  // ms; negative: one-shot; 0: never due
  u64 lastRun = 0;
  CallbackHolder callback;

  // A due record takes now as its last run.
  bool IsDue(u64 now);
};

// Named periodic or one-shot timers with whole-second periods, ticked about once a second.
// Ticks come from the thread "ZELTimer", started when a timer is set and ending once no
// timer has existed for more than three seconds, or, in manual mode ("_ManualTrigger" with
// 0), from whoever calls SetTimer with an empty name. Callbacks run outside the lock, so they
// may set or erase timers, their own included; they get a pointer to the timer's name
// (const std::string).
class TimerManager : public Singleton {
 public:
  static constexpr const char* kManualTrigger = "_ManualTrigger";

  // Always gets or creates.
  static TimerManager* GetInstance();

  TimerManager() = default;
  ~TimerManager() override;

  // By the name: empty ticks now on the caller's thread; "_ManualTrigger" with 0 switches to
  // manual ticks, with another value back to automatic when no thread runs; any other name
  // with a set callback sets (or replaces) the timer, with an empty one erases it (false when
  // there was none).
  bool SetTimer(const std::string& name, i64 seconds, CallbackHolder callback);
  // Runs the due callbacks; does nothing when the last tick ended less than 991 ms ago.
  void Tick();
  // Joins the timer thread without time-out: never from a callback on "ZELTimer" itself.
  void StopThread();

  bool IsThreadRunning() const { return thread_.IsRunning(false); }
  std::size_t TimerCount() const;
  // Runs on the setting thread after SetTimer decided to start the timer thread, right before
  // it starts it.
  void SetStartHookForTesting(std::function<void()> hook) {
    startHookForTesting_ = std::move(hook);
  }

 private:
  static int ThreadEntry(u64 self, u64 argument);
  int ThreadProc();
  // The thread's decision to end, under the lock that SetTimer tests running under.
  bool ThreadShouldEnd();

  std::map<std::string, TimerRecord> timers_;
  mutable RecursiveMutex lock_;
  StdThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<u64> lastTick_{0};
  // Under the lock: when the map was first seen empty (0 while it has timers); whether a
  // timer thread runs and has not decided to end; whether StopThread is at work; how many
  // SetTimer calls decided to start the thread and have not finished starting it.
  u64 emptySince_ = 0;
  bool threadActive_ = false;
  bool stopping_ = false;
  int startsInFlight_ = 0;
  std::function<void()> startHookForTesting_;
};

// The entry every caller uses: the manager's SetTimer.
bool SetTimer(const std::string& name, i64 seconds, CallbackHolder callback);

}  // namespace zel
