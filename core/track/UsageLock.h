#pragma once

#include <atomic>

namespace zel {

// The lock of the usage tables. Host threads hold it for a few dozen nanoseconds per
// recording, so a waiter spins, then yields, and sleeps only when the holder does not come
// back soon (a holder preempted, or one of lower priority): the C runtime's mutex puts a
// contended waiter to sleep at once, which costs a thousand recordings under Wine. Not
// recursive. Meant for short sections that call nothing that may block.
class UsageLock {
 public:
  UsageLock() = default;
  UsageLock(const UsageLock&) = delete;
  UsageLock& operator=(const UsageLock&) = delete;

  void lock() {
    if (!locked_.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  void LockContended();

  std::atomic<bool> locked_{false};
};

}  // namespace zel
