#include "core/track/UsageLock.h"

#include <chrono>
#include <thread>

namespace zel {

namespace {

constexpr int kSpins = 128;
constexpr int kYields = 64;

inline void CpuPause() { __builtin_ia32_pause(); }

}  // namespace

void UsageLock::LockContended() {
  for (int round = 0;; ++round) {
    // Waits on a plain read: the exchange is tried only once the lock looks free.
    while (locked_.load(std::memory_order_relaxed)) {
      if (round < kSpins) {
        CpuPause();
      } else if (round < kSpins + kYields) {
        std::this_thread::yield();
      } else {
        // Also lets a holder of lower priority run.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++round;
    }
    if (!locked_.exchange(true, std::memory_order_acquire)) return;
  }
}

}  // namespace zel
