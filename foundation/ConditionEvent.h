#pragma once

#include <memory>

#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"

namespace zel {

// Wakes waiting workers and keeps one signal that arrives while nobody waits. Waiters sleep
// in slices and look for a pending signal after each, so a wake-up that comes between two
// slices is seen at the end of the current slice at the latest.
class ConditionEvent {
 public:
  ConditionEvent();
  ~ConditionEvent();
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
  struct Native;
  std::unique_ptr<Native> native_;
  RecursiveMutex guard_;
  u32 pending_ = 0;
  u32 waiters_ = 0;
};

}  // namespace zel
