#include "foundation/Semaphore.h"

#include <windows.h>

#include "foundation/Log.h"

namespace zel {
namespace {

SRWLOCK* Slim(void*& word) { return reinterpret_cast<SRWLOCK*>(&word); }
CONDITION_VARIABLE* Condition(void*& word) { return reinterpret_cast<CONDITION_VARIABLE*>(&word); }

}  // namespace

Semaphore::Semaphore(i32 initialCount, i32 maximumCount)
    : count_(initialCount),
      maximum_(maximumCount),
      usable_(maximumCount >= 1 && initialCount >= 0 && initialCount <= maximumCount) {
  if (!usable_) {
    ZEL_LOG(kLogError, "Semaphore::Semaphore: counts %d of %d refused", initialCount,
            maximumCount);
  }
}

bool Semaphore::Wait() {
  if (!usable_) return false;
  AcquireSRWLockExclusive(Slim(state_));
  while (count_ == 0) {
    ++sleepers_;
    SleepConditionVariableSRW(Condition(released_), Slim(state_), INFINITE, 0);
    --sleepers_;
  }
  --count_;
  ReleaseSRWLockExclusive(Slim(state_));
  return true;
}

bool Semaphore::Release() {
  if (!usable_) return false;
  AcquireSRWLockExclusive(Slim(state_));
  const bool room = count_ < maximum_;
  if (room) ++count_;
  const bool wake = room && sleepers_ > 0;
  ReleaseSRWLockExclusive(Slim(state_));
  if (wake) WakeConditionVariable(Condition(released_));
  return room;
}

}  // namespace zel
