/*
 * Checks unit conversion, clock readings, timestamp and duration text and the conversion from a tm
 * against fixed values. Units are passed as codes: 0 is seconds, 1 milliseconds, 2 microseconds
 * and 3 nanoseconds. Tests that need the present time build a FakeClock and set its UTC base
 * first, since the real clock would give no fixed answer. Expected offsets are computed from
 * LocalUtcOffsetSeconds, so no time zone is written into the tests.
 */
#include "foundation/TimeUtils.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/FakeClock.h"

namespace zel {
namespace {

// Going to a coarser unit truncates toward zero: -1500 ms gives -1 s, not -2, and 999999 ns gives
// 0 ms.
TEST(ConvertTimeUnit, Table) {
  struct Case {
    i64 value;
    i32 from, to;
    i64 expected;
  } cases[] = {
      {1500, 1, 0, 1},   {2, 0, 3, 2000000000}, {-1500, 1, 0, -1}, {7, 2, 2, 7},
      {1, 0, 1, 1000},   {999999, 3, 1, 0},     {5, 1, 2, 5000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertTimeUnit(c.value, c.from, c.to), c.expected) << c.value << " " << c.from << "->" << c.to;
}

TEST(GetTimeNow, UsesTheClockInEachUnit) {
  test::FakeClock clock;
  // The fake's ticks start at 1000000 ms, which is 1000000000000 ns, so that much is taken off the
  // wanted time.
  clock.SetUtcNs(1700000000123456789LL - 1000000000000LL);  // the fake adds its ticks
  EXPECT_EQ(GetTimeNow(0), 1700000000);
  EXPECT_EQ(GetTimeNow(-1), 1700000000);
  EXPECT_EQ(GetTimeNow(1), 1700000000123LL);
  EXPECT_EQ(GetTimeNow(2), 1700000000123456LL);
  EXPECT_EQ(GetTimeNow(3), 1700000000123456789LL);
}

std::string ExpectedOffset(i64 seconds) {
  i64 offset = LocalUtcOffsetSeconds(seconds);
  char buffer[16];
  // The sign is printed apart and the digits come from the absolute value, so -12600 seconds gives
  // -0330.
  std::snprintf(buffer, sizeof(buffer), "%c%02lld%02lld", offset < 0 ? '-' : '+',
                static_cast<long long>((offset < 0 ? -offset : offset) / 3600),
                static_cast<long long>(((offset < 0 ? -offset : offset) / 60) % 60));
  return buffer;
}

TEST(FormatTimestamp, ShapeAndOffset) {
  const std::regex shape(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6,9})?[+-]\d{4}$)");
  std::string micro = FormatTimestamp(2, 1000000LL * 1700000000 + 250000);
  EXPECT_TRUE(std::regex_match(micro, shape)) << micro;
  EXPECT_NE(micro.find(".250000"), std::string::npos) << micro;
  EXPECT_EQ(micro.substr(micro.size() - 5), ExpectedOffset(1700000000));

  std::string milli = FormatTimestamp(1, 1234);
  EXPECT_NE(milli.find(":01.000234"), std::string::npos) << milli;
  EXPECT_TRUE(std::regex_match(milli, shape)) << milli;

  std::string nano = FormatTimestamp(3, 1000000000LL * 1700000000 + 5);
  EXPECT_NE(nano.find(".000000005"), std::string::npos) << nano;

  std::string seconds = FormatTimestamp(0, 1700000000);
  EXPECT_TRUE(std::regex_match(seconds, shape)) << seconds;
  EXPECT_EQ(seconds.find('.'), std::string::npos);
  // 19 characters of date and time plus five of offset.
  EXPECT_EQ(seconds.size(), 24u);
}

TEST(FormatTimestamp, ZeroMeansNow) {
  test::FakeClock clock;
  clock.SetUtcNs(1700000000LL * 1000000000LL - 1000000000000LL);
  EXPECT_EQ(FormatTimestamp(0, 0), FormatTimestamp(0, 1700000000));
}

TEST(SplitDuration, Parts) {
  // A year counts as 365 days (31536000000 ms) and a month as 30 (2592000000 ms).
  auto parts = SplitDuration(31536000000LL + 2592000000LL * 2 + 86400000LL * 3 + 3600000LL * 4 +
                             60000LL * 5 + 6000 + 7);
  std::array<i64, 7> expected{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(parts, expected);
}

// At most two parts are printed, largest first, and zero parts are skipped without using up a
// place: 90061000 ms also holds 1 minute and 1 second, but the text stops after the hour.
TEST(FormatDuration, Table) {
  struct Case {
    i64 ms;
    const char* text;
  } cases[] = {
      {-1, "infinite"},
      {0, " 0 millisecond"},
      {1000, " 1 second"},
      {2500, " 2 seconds 500 milliseconds"},
      {3600000, " 1 hour"},
      {86400001, " 1 day 1 millisecond"},
      {90061000, " 1 day 1 hour"},
      {63072000000LL + 1, " 2 years 1 millisecond"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ms), c.text) << c.ms;
}

TEST(MakeTime, RoundTripsLocalTime) {
  std::time_t now = 1700000000;
  std::tm local{};
  localtime_s(&local, &now);
  local.tm_isdst = 1;  // ignored: the runtime decides
  EXPECT_EQ(MakeTime(&local), 1700000000);
  test::FakeClock clock;
  clock.SetUtcNs(42LL * 1000000000LL - 1000000000000LL);
  // A null tm asks for the present time.
  EXPECT_EQ(MakeTime(nullptr), 42);
}

}  // namespace
}  // namespace zel
