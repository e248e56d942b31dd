#pragma once

#include <atomic>
#include <memory>

#include "foundation/Types.h"

namespace zel {

// The one lock of the library's managers: an unnamed Windows mutex, recursive for its owner.
// Each Lock needs its Unlock. Owner and count are bookkeeping only.
class RecursiveMutex {
 public:
  RecursiveMutex();
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  // Waits without time-out. An abandoned mutex (its owner ended without unlocking) has been
  // granted to the caller by Windows and counts as locked. False only when the wait failed
  // (for example after Close); nothing is held then.
  bool Lock();
  // The ReleaseMutex result; false when the caller does not own the mutex.
  bool Unlock();
  // Closes the handle once; later calls, and the destructor, do nothing. Lock then fails.
  void Close();

  u64 Owner() const { return owner_.load(std::memory_order_relaxed); }
  u32 Count() const { return count_.load(std::memory_order_relaxed); }
  // Whether the last successful Lock found the mutex abandoned.
  bool WasAbandoned() const { return abandoned_.load(std::memory_order_relaxed); }

 private:
  struct Native;
  std::unique_ptr<Native> native_;
  std::atomic<u64> owner_{0};
  std::atomic<u32> count_{0};
  std::atomic<bool> abandoned_{false};
};

}  // namespace zel
