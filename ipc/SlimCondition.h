#pragma once

#include <chrono>
#include <mutex>

#include "ipc/SlimMutex.h"

namespace zel::ipc {

// A condition variable for SlimMutex on the platform's own condition variable. Waking a
// waiter costs no round trip through a kernel object, which matters on the channel's paths
// where every message passes from one thread to another.
class SlimCondition {
 public:
  SlimCondition() = default;
  SlimCondition(const SlimCondition&) = delete;
  SlimCondition& operator=(const SlimCondition&) = delete;

  void notify_one();
  void notify_all();

  // Wait until ready() holds; lock is held on entry and on return.
  template <typename Predicate>
  void wait(std::unique_lock<SlimMutex>& lock, Predicate ready) {
    while (!ready()) WaitFor(lock, kForever);
  }
  // The same for at most timeout on the steady clock; returns ready()'s last value.
  template <typename Predicate>
  bool wait_for(std::unique_lock<SlimMutex>& lock, std::chrono::milliseconds timeout,
                Predicate ready) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ready();
      // Rounded up, so a wait never ends just short of its time and spins.
      WaitFor(lock, static_cast<unsigned long>(left.count()) + 1);
    }
    return true;
  }

 private:
  static constexpr unsigned long kForever = 0xFFFFFFFFul;
  // One wait of at most ms (kForever: no limit); may return early or spuriously.
  void WaitFor(std::unique_lock<SlimMutex>& lock, unsigned long ms);

  void* native_ = nullptr;  // the platform's condition variable; all zero is its initial state
};

}  // namespace zel::ipc
