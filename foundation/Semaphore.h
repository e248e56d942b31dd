#pragma once

#include "foundation/Types.h"

namespace zel {

// A counting semaphore of this process, in user mode. Unlike a mutex it may be released by
// another thread than the one that waited.
class Semaphore {
 public:
  // Counts Windows would refuse for a semaphore (a maximum below 1, an initial count outside
  // 0..maximum) leave it unusable: Wait and Release then fail.
  explicit Semaphore(i32 initialCount = 1, i32 maximumCount = 65535);
  ~Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits without time-out; true when a count was taken.
  bool Wait();
  // Gives one count back; false when the maximum would be exceeded.
  bool Release();

 private:
  // A Windows slim lock over the count and the condition variable waiters sleep on, opaque
  // here so that windows.h stays out of this header.
  void* state_ = nullptr;
  void* released_ = nullptr;
  i32 count_ = 0;
  i32 maximum_ = 0;
  u32 sleepers_ = 0;
  bool usable_ = false;
};

}  // namespace zel
