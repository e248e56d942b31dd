#include "foundation/Clock.h"

#include <windows.h>

#include <atomic>
#include <chrono>

namespace zel {

namespace {

class SystemClock final : public Clock {
 public:
  u64 TickMs() override { return GetTickCount64(); }
  i64 UtcNowNs() override {
    // msvcrt has no timespec_get; std::chrono's system clock is UTC since 1970.
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  }
  void SleepMs(u64 ms) override { Sleep(static_cast<DWORD>(ms > 0xFFFFFFFEull ? 0xFFFFFFFEull : ms)); }
};

SystemClock& TheSystemClock() {
  static SystemClock* clock = new SystemClock();  // never destroyed: used until process end
  return *clock;
}

std::atomic<Clock*> g_testClock{nullptr};

}  // namespace

Clock& GetClock() {
  Clock* clock = g_testClock.load(std::memory_order_acquire);
  return clock ? *clock : TheSystemClock();
}

Clock* SetClockForTesting(Clock* clock) {
  return g_testClock.exchange(clock, std::memory_order_acq_rel);
}

}  // namespace zel
