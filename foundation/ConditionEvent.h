#pragma once

#include "foundation/Types.h"

namespace zel {

// Wakes waiting workers and keeps one signal that arrives while nobody waits. Waiters sleep
// on a condition variable in slices and look for a pending signal after each; a signal wakes
// a sleeping waiter at once. Uncontended, Signal and a Wait that finds a signal make no system
// call.
class ConditionEvent {
 public:
  ConditionEvent() = default;
  ~ConditionEvent() = default;
  ConditionEvent(const ConditionEvent&) = delete;
  ConditionEvent& operator=(const ConditionEvent&) = delete;

  // With all set every current waiter gets a signal, else one does.
  void Signal(bool all = false);
  // True when a signal was consumed, false after timeoutMs (negative: no limit).
  bool Wait(i64 timeoutMs);

  // The sleeping slice of one Wait: a tenth of a time-out below 1000 ms (at least 1 ms),
  // else 1000 ms.
  static u32 SliceMs(i64 timeoutMs);

 private:
  // A Windows slim lock over the two counters, which waiters also sleep under, and the
  // condition variable; opaque here so that windows.h stays out of this header.
  void* state_ = nullptr;
  void* condition_ = nullptr;
  u32 pending_ = 0;
  u32 waiters_ = 0;
};

}  // namespace zel
