#include "foundation/ConditionEvent.h"

#include <windows.h>

#include "foundation/Stopwatch.h"

namespace zel {
namespace {

SRWLOCK* Slim(void*& word) { return reinterpret_cast<SRWLOCK*>(&word); }
CONDITION_VARIABLE* Condition(void*& word) { return reinterpret_cast<CONDITION_VARIABLE*>(&word); }

}  // namespace

u32 ConditionEvent::SliceMs(i64 timeoutMs) {
  if (timeoutMs < 0 || timeoutMs >= 1000) return 1000;
  i64 slice = timeoutMs / 10;
  return slice < 1 ? 1 : static_cast<u32>(slice);
}

void ConditionEvent::Signal(bool all) {
  AcquireSRWLockExclusive(Slim(state_));
  const bool waiting = waiters_ > 0;
  if (waiting) {
    ++pending_;
    if (all || pending_ > waiters_) pending_ = waiters_;
  } else {
    pending_ = 1;
  }
  ReleaseSRWLockExclusive(Slim(state_));
  if (!waiting) return;
  if (all) {
    WakeAllConditionVariable(Condition(condition_));
  } else {
    WakeConditionVariable(Condition(condition_));
  }
}

bool ConditionEvent::Wait(i64 timeoutMs) {
  Stopwatch watch(timeoutMs);
  const DWORD slice = SliceMs(timeoutMs);
  AcquireSRWLockExclusive(Slim(state_));
  if (waiters_ == 0 && pending_ > 0) {
    pending_ = 0;
    ReleaseSRWLockExclusive(Slim(state_));
    return true;
  }
  ++waiters_;
  // The counters are read and the sleep begins under one lock, so a signal is either seen
  // here or wakes the sleep; the verdict and the leaving happen under it too, so a signal
  // given after a time-out verdict finds no waiter and stays pending for the next Wait.
  bool signalled = false;
  for (;;) {
    SleepConditionVariableSRW(Condition(condition_), Slim(state_), slice, 0);
    if (pending_ > 0) {
      --pending_;
      signalled = true;
      break;
    }
    if (watch.Check(false)) break;
  }
  if (--waiters_ == 0) pending_ = 0;
  ReleaseSRWLockExclusive(Slim(state_));
  return signalled;
}

}  // namespace zel
