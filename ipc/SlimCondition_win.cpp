#include "ipc/SlimCondition.h"

#include <windows.h>

namespace zel::ipc {

static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "SlimCondition holds a CONDITION_VARIABLE in one pointer");

namespace {
CONDITION_VARIABLE* Native(void*& native) { return reinterpret_cast<CONDITION_VARIABLE*>(&native); }
}  // namespace

void SlimCondition::notify_one() { WakeConditionVariable(Native(native_)); }
void SlimCondition::notify_all() { WakeAllConditionVariable(Native(native_)); }

void SlimCondition::WaitFor(std::unique_lock<SlimMutex>& lock, unsigned long ms) {
  // Ends with the lock held again, on a wake-up, the time-out or spuriously, as the standard
  // wait does; the callers look at their predicate after each.
  SleepConditionVariableSRW(Native(native_), reinterpret_cast<SRWLOCK*>(&lock.mutex()->native_),
                            ms, 0);
}

}  // namespace zel::ipc
