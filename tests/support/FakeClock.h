#pragma once

#include <atomic>
#include <thread>

#include "foundation/Clock.h"
#include "tests/support/ScopedSeam.h"

namespace zel::test {

// A clock whose time moves only when told to, or by the amount a caller sleeps. Installed for
// the life of the object.
class FakeClock : public Clock {
 public:
  FakeClock() : seam_(&SetClockForTesting, this) {}

  u64 TickMs() override { return ticks_.load(); }
  i64 UtcNowNs() override { return utcNs_.load() + static_cast<i64>(ticks_.load()) * 1000000; }
  void SleepMs(u64 ms) override {
    sleeps_.fetch_add(1);
    ticks_.fetch_add(ms);
    std::this_thread::yield();
  }

  void Advance(u64 ms) { ticks_.fetch_add(ms); }
  void SetUtcNs(i64 ns) { utcNs_.store(ns); }
  int SleepCount() const { return sleeps_.load(); }

 private:
  std::atomic<u64> ticks_{1000000};
  std::atomic<i64> utcNs_{1700000000LL * 1000000000LL};
  std::atomic<int> sleeps_{0};
  // Last, so the clock is uninstalled before anything else of it goes.
  ScopedSeam<Clock*> seam_;
};

}  // namespace zel::test
