/*
 * Converts time units, reads the clock and turns times and durations into text. Calendar work uses
 * the C runtime to break a time down and the date arithmetic here to turn it back into seconds,
 * which is how LocalUtcOffsetSeconds gets the offset that FormatTimestamp prints. FormatDuration
 * is independent of that path and formats the parts SplitDuration returns.
 */
#include "foundation/TimeUtils.h"

#include <cstdio>

#include "foundation/Clock.h"

namespace zel {

namespace {

i64 PowerOf1000(i32 steps) {
  i64 factor = 1;
  for (i32 i = 0; i < steps; ++i) factor *= 1000;
  return factor;
}

bool LocalTime(std::time_t t, std::tm& out) {
#ifdef _WIN32
  return localtime_s(&out, &t) == 0;
#else
  return localtime_r(&t, &out) != nullptr;
#endif
}

bool UtcTime(std::time_t t, std::tm& out) {
#ifdef _WIN32
  return gmtime_s(&out, &t) == 0;
#else
  return gmtime_r(&t, &out) != nullptr;
#endif
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
i64 DaysFromCivil(i64 y, i64 m, i64 d) {
  // Years are counted from March, so a leap day falls at the end of one; January and February
  // belong to the year before.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1, not 0.
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const i64 yoe = y - era * 400;
  const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

i64 SecondsOf(const std::tm& tm) {
  return DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

}  // namespace

i64 ConvertTimeUnit(i64 value, i32 from, i32 to) {
  if (from == to) return value;
  if (to > from) return value * PowerOf1000(to - from);
  return value / PowerOf1000(from - to);
}

i64 GetTimeNow(i32 unit) {
  i64 ns = GetClock().UtcNowNs();
  i64 seconds = ns / 1000000000;
  i64 nanos = ns % 1000000000;
  if (unit < kTimeUnitMilliseconds) return seconds;
  // Converted apart and added: 1500000000 ns in milliseconds is 1 * 1000 + 500000000 / 1000000 =
  // 1500.
  return ConvertTimeUnit(seconds, kTimeUnitSeconds, unit) +
         ConvertTimeUnit(nanos, kTimeUnitNanoseconds, unit);
}

i64 LocalUtcOffsetSeconds(i64 utcSeconds) {
  std::tm local{};
  std::tm utc{};
  std::time_t t = static_cast<std::time_t>(utcSeconds);
  if (!LocalTime(t, local) || !UtcTime(t, utc)) return 0;
  // Both broken-down times are counted as if they were UTC, dates included, so 01:00 on the 2nd
  // against 23:00 on the 1st gives 7200.
  return SecondsOf(local) - SecondsOf(utc);
}

std::string FormatTimestamp(i32 unit, i64 time) {
  if (time <= 0) time = GetTimeNow(unit);
  i32 fine = unit < kTimeUnitSeconds ? kTimeUnitSeconds : unit;
  i64 factor = PowerOf1000(fine);
  i64 seconds = time / factor;
  std::tm local{};
  if (!LocalTime(static_cast<std::time_t>(seconds), local)) return std::string();
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &local);
  std::string text(buffer, n);
  if (fine > kTimeUnitSeconds) {
    // At least six digits; nanoseconds get all nine so 5 ns never reads as 5 us.
    int width = fine == kTimeUnitNanoseconds ? 9 : 6;
    std::snprintf(buffer, sizeof(buffer), ".%0*lld", width, static_cast<long long>(time % factor));
    text += buffer;
  }
  // msvcrt's "%z" writes the zone's name, so the offset is computed here.
  i64 offset = LocalUtcOffsetSeconds(seconds);
  char sign = offset < 0 ? '-' : '+';
  // The sign is already taken, so the divisions work on a positive number: -12600 prints as -0330.
  if (offset < 0) offset = -offset;
  std::snprintf(buffer, sizeof(buffer), "%c%02lld%02lld", sign,
                static_cast<long long>(offset / 3600), static_cast<long long>((offset / 60) % 60));
  text += buffer;
  return text;
}

i64 MakeTime(const std::tm* brokenDown) {
  if (!brokenDown) return GetTimeNow(kTimeUnitSeconds);
  std::tm copy = *brokenDown;
  copy.tm_isdst = -1;
  return static_cast<i64>(std::mktime(&copy));
}

std::array<i64, 7> SplitDuration(i64 ms) {
  static const i64 kSizes[6] = {31536000000LL, 2592000000LL, 86400000LL, 3600000LL, 60000LL, 1000LL};
  std::array<i64, 7> parts{};
  i64 rest = ms;
  for (int i = 0; i < 6; ++i) {
    parts[i] = rest / kSizes[i];
    rest -= parts[i] * kSizes[i];
  }
  parts[6] = rest;
  return parts;
}

std::string FormatDuration(i64 ms) {
  if (ms < 0) return "infinite";
  static const char* kNames[7] = {"year", "month", "day", "hour", "minute", "second", "millisecond"};
  std::array<i64, 7> parts = SplitDuration(ms);
  std::string text;
  int taken = 0;
  for (int i = 0; i < 7 && taken < 2; ++i) {
    // Zero parts are skipped without counting, so 86400005 gives " 1 day 5 milliseconds"; 0 still
    // yields " 0 millisecond".
    bool take = parts[i] != 0 || (i == 6 && taken == 0);
    if (!take) continue;
    text += " " + std::to_string(parts[i]) + " " + kNames[i];
    if (parts[i] >= 2) text += "s";
    ++taken;
  }
  return text;
}

}  // namespace zel
