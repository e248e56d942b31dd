#include "foundation/ConditionEvent.h"

#include <windows.h>

#include "foundation/ScopedLock.h"
#include "foundation/Stopwatch.h"

namespace zel {

struct ConditionEvent::Native {
  Native() {
    InitializeConditionVariable(&condition);
    InitializeCriticalSection(&section);
  }
  ~Native() { DeleteCriticalSection(&section); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  CONDITION_VARIABLE condition;
  CRITICAL_SECTION section;  // only for sleeping on the condition variable
};

ConditionEvent::ConditionEvent() : native_(new Native) {}

ConditionEvent::~ConditionEvent() = default;

u32 ConditionEvent::SliceMs(i64 timeoutMs) {
  if (timeoutMs < 0 || timeoutMs >= 1000) return 1000;
  i64 slice = timeoutMs / 10;
  return slice < 1 ? 1 : static_cast<u32>(slice);
}

void ConditionEvent::Signal(bool all) {
  {
    ScopedLock lock(&guard_);
    if (waiters_ > 0) {
      ++pending_;
      if (all || pending_ > waiters_) pending_ = waiters_;
    } else {
      pending_ = 1;
    }
  }
  if (all) {
    WakeAllConditionVariable(&native_->condition);
  } else {
    WakeConditionVariable(&native_->condition);
  }
}

bool ConditionEvent::Wait(i64 timeoutMs) {
  {
    ScopedLock lock(&guard_);
    if (waiters_ == 0 && pending_ > 0) {
      pending_ = 0;
      return true;
    }
    ++waiters_;
  }
  Stopwatch watch(timeoutMs);
  const DWORD slice = SliceMs(timeoutMs);
  for (;;) {
    EnterCriticalSection(&native_->section);
    SleepConditionVariableCS(&native_->condition, &native_->section, slice);
    LeaveCriticalSection(&native_->section);

    // The verdict and the leaving happen in one section: a signal given after a time-out
    // verdict then finds no waiter and stays pending for the next Wait instead of being
    // wiped by the leaving waiter.
    ScopedLock lock(&guard_);
    bool signalled = pending_ > 0;
    if (signalled) {
      --pending_;
    } else if (!watch.Check(false)) {
      continue;
    }
    if (--waiters_ == 0) pending_ = 0;
    return signalled;
  }
}

}  // namespace zel
