#pragma once

#include <atomic>

#include "foundation/Types.h"

namespace zel {

// The one lock of the library's managers, recursive for its owner, kept in user mode: an
// uncontended Lock and Unlock make no system call and create no kernel object. Each Lock
// needs its Unlock.
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  ~RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  // Waits without time-out. A mutex whose owner thread ended without unlocking is taken over
  // by the caller and counts as locked (WasAbandoned). False only after Close; nothing is
  // held then.
  bool Lock();
  // False when the caller does not own the mutex (nothing changes then).
  bool Unlock();
  // Later Lock calls fail; safe to repeat.
  void Close();

  u64 Owner() const { return owner_.load(std::memory_order_relaxed); }
  u32 Count() const { return count_.load(std::memory_order_relaxed); }
  // Whether the last successful Lock took the mutex over from an ended owner.
  bool WasAbandoned() const { return abandoned_.load(std::memory_order_relaxed); }

 private:
  // Slow path: spins a little, then sleeps until the mutex is free or its owner has ended.
  bool LockContended(u64 self);
  bool TryTake(u64 self);

  // A Windows slim lock that sleepers hold around their sleep, and the condition variable
  // they sleep on; both are one pointer, opaque here so that windows.h stays out of this
  // header. The mutex itself is the owner word: 0 when free.
  void* sleep_ = nullptr;
  void* released_ = nullptr;
  std::atomic<u32> sleepers_{0};
  std::atomic<u64> owner_{0};
  std::atomic<u32> count_{0};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace zel
