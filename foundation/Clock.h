#pragma once

#include "foundation/Types.h"

namespace zel {

// The time source of ticks, wall time and sleeping. Tests install a fake so that timers and
// waits run without real sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic counter (GetTickCount64 on the system clock).
  virtual u64 TickMs() = 0;
  // Nanoseconds of UTC since 1970-01-01.
  virtual i64 UtcNowNs() = 0;
  virtual void SleepMs(u64 ms) = 0;
};

// The clock in force: the system clock unless a test installed another.
Clock& GetClock();

// Installs a clock owned by the caller and returns the one installed before (null: the system
// clock); null restores the system clock. The caller keeps the clock alive until it is replaced.
Clock* SetClockForTesting(Clock* clock);

}  // namespace zel
