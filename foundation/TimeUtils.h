#pragma once

#include <array>
#include <ctime>
#include <string>

#include "foundation/Types.h"

namespace zel {

enum TimeUnit : i32 {
  kTimeUnitSeconds = 0,
  kTimeUnitMilliseconds = 1,
  kTimeUnitMicroseconds = 2,
  kTimeUnitNanoseconds = 3,
};

// Converts between units; each step is a factor of 1000, coarser units truncate toward zero.
i64 ConvertTimeUnit(i64 value, i32 from, i32 to);

// Current UTC time since 1970 in the unit (seconds for any unit below 1).
i64 GetTimeNow(i32 unit);

// Local time as %Y-%m-%dT%H:%M:%S, the part below a second for finer units (".%06lld"), and
// the local UTC offset as +hhmm. A time of 0 or less means now.
std::string FormatTimestamp(i32 unit, i64 time);

// The local UTC offset in seconds in force at the given UTC second.
i64 LocalUtcOffsetSeconds(i64 utcSeconds);

// mktime of a copy with the daylight-saving field left to the runtime; null gives now.
i64 MakeTime(const std::tm* brokenDown);

// years (365 d), months (30 d), days, hours, minutes, seconds, milliseconds.
std::array<i64, 7> SplitDuration(i64 ms);

// " 1 day 1 hour": at most two non-zero parts, each after a blank; negative is "infinite".
std::string FormatDuration(i64 ms);

}  // namespace zel
