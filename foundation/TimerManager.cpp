#include "foundation/TimerManager.h"

#include <chrono>
#include <thread>
#include <utility>

#include "foundation/Guard.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"

namespace zel {

namespace {
constexpr u64 kTickMs = 1000;
constexpr u64 kEmptyBeforeEndMs = 3001;
}  // namespace

bool IsTimeReached(u64 now, u64 last, i64 interval) {
  return static_cast<i64>(now - last) - interval >= -9;
}

bool TimerRecord::IsDue(u64 now) {
  if (interval == 0) return false;
  if (!IsTimeReached(now, lastRun, interval < 0 ? -interval : interval)) return false;
  lastRun = now;
  return true;
}

TimerManager* TimerManager::GetInstance() {
  return GetSingletonInstance<TimerManager>(kSingletonGetOrCreate, kTimerManagerSingleton);
}

bool SetTimer(const std::string& name, i64 seconds, CallbackHolder callback) {
  TimerManager* manager = TimerManager::GetInstance();
  return manager ? manager->SetTimer(name, seconds, std::move(callback)) : false;
}

TimerManager::~TimerManager() { StopThread(); }

std::size_t TimerManager::TimerCount() const {
  ScopedLock lock(&lock_);
  return timers_.size();
}

bool TimerManager::SetTimer(const std::string& name, i64 seconds, CallbackHolder callback) {
  bool result = true;
  if (name.empty()) {
    Tick();
  } else if (name == kManualTrigger) {
    if (seconds == 0) {
      StopThread();
      running_ = true;
    } else {
      ScopedLock lock(&lock_);
      if (running_ && !threadActive_) running_ = false;
    }
  } else if (callback.IsSet()) {
    bool startThread = false;
    {
      ScopedLock lock(&lock_);
      TimerRecord record;
      record.interval = seconds * 1000;
      record.lastRun = record.interval != 0 ? GetTickCountMs() : 0;
      record.callback = callback;
      timers_[name] = std::move(record);
      // Tested under the lock the thread decides to end under: either the thread still sees
      // running set and goes on, or it has decided and a new one is started.
      if (!running_ && !stopping_) {
        running_ = true;
        if (!threadActive_) {
          threadActive_ = true;
          startThread = true;
          // Counted here, so that a StopThread from now on waits until the thread is started
          // (and then joins it) instead of missing it.
          ++startsInFlight_;
        }
      }
    }
    if (startThread) {
      if (startHookForTesting_) startHookForTesting_();
      // A thread that decided to end needs no lock any more: joining it cannot block long.
      thread_.Join(StdThread::kInfinite);
      const bool started =
          thread_.Start(CallbackHolder::FromMember(&TimerManager::ThreadEntry, this)) != 0;
      ScopedLock lock(&lock_);
      if (!started) {
        threadActive_ = false;
        running_ = false;
      }
      // The last touch of this object: a waiting StopThread (the destructor) goes on.
      --startsInFlight_;
    }
  } else {
    ScopedLock lock(&lock_);
    result = timers_.erase(name) > 0;
  }
  callback.Reset();
  return result;
}

void TimerManager::Tick() {
  if (!IsTimeReached(GetTickCountMs(), lastTick_.load(), kTickMs)) return;

  std::map<std::string, CallbackHolder> due;
  {
    ScopedLock lock(&lock_);
    const u64 now = GetTickCountMs();
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.IsDue(now)) {
        due.emplace(it->first, it->second.callback);
        if (it->second.interval < 0) {
          it = timers_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }

  // One failing callback must not stop the others or end the timer thread.
  for (const auto& item : due) {
    RunGuarded("TimerManager::Tick", [&] { item.second.InvokeVoid(&item.first); });
  }

  {
    ScopedLock lock(&lock_);
    const u64 now = GetTickCountMs();
    if (!timers_.empty()) {
      emptySince_ = 0;
    } else if (emptySince_ == 0) {
      emptySince_ = now;
    } else if (threadActive_ && now - emptySince_ >= kEmptyBeforeEndMs) {
      // Only ever cleared here: setting it again could undo a StopThread in progress.
      running_ = false;
    }
  }
  lastTick_ = GetTickCountMs();
}

void TimerManager::StopThread() {
  {
    ScopedLock lock(&lock_);
    running_ = false;
    stopping_ = true;
  }
  // A SetTimer that decided to start the thread starts it outside the lock: wait for it, not
  // under the lock, or the join below would miss the thread it starts.
  for (;;) {
    {
      ScopedLock lock(&lock_);
      if (startsInFlight_ == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.Join(StdThread::kInfinite);
  ScopedLock lock(&lock_);
  stopping_ = false;
}

int TimerManager::ThreadEntry(u64 self, u64 /*argument*/) {
  return reinterpret_cast<TimerManager*>(self)->ThreadProc();
}

bool TimerManager::ThreadShouldEnd() {
  ScopedLock lock(&lock_);
  if (running_) return false;
  threadActive_ = false;
  return true;
}

int TimerManager::ThreadProc() {
  SetThreadName("ZELTimer");
  if (ThreadShouldEnd()) return 0;
  for (;;) {
    SleepMs(kTickMs);
    if (ThreadShouldEnd()) break;
    Tick();
    if (ThreadShouldEnd()) break;
  }
  return 0;
}

}  // namespace zel
