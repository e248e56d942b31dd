/*
 * Checks an interval timer and a polling wait against a fake clock, so that waits of seconds or
 * days cost no real time. The wait tests hand WaitUntil a callback that counts its own calls, then
 * read the count, the sleeps or the ticks to see how the loop ran. Each fake clock is created
 * before the code that it times.
 */
#include "foundation/Stopwatch.h"

#include <gtest/gtest.h>

#include "foundation/SystemHelpers.h"
#include "foundation/WaitUntil.h"
#include "tests/support/FakeClock.h"

namespace zel {
namespace {

TEST(Stopwatch, StartExpiredSucceedsOnceThenWaits) {
  test::FakeClock clock;
  Stopwatch watch(1000, 0, true);
  EXPECT_TRUE(watch.Check(false));
  EXPECT_FALSE(watch.Check(false));
  EXPECT_TRUE(watch.Check(true));
  clock.Advance(999);
  EXPECT_FALSE(watch.Check(false));
  clock.Advance(1);
  EXPECT_TRUE(watch.Check(false));
  EXPECT_EQ(watch.Elapsed(), 1000);
  EXPECT_EQ(watch.LastDelta(), 1000);
  EXPECT_EQ(watch.ElapsedText(), " 1 second");
}

TEST(Stopwatch, NegativeIntervalNeverElapses) {
  test::FakeClock clock;
  Stopwatch watch(-1, 0, true);
  clock.Advance(1000000000);
  EXPECT_FALSE(watch.Check(false));
  EXPECT_TRUE(watch.Check(true));
}

struct Counter {
  int calls = 0;
  // The default is beyond any count reached here, so the condition stays false.
  int trueFrom = 1 << 30;
};

int CountCalls(u64 object, u64 /*argument*/) {
  auto* counter = reinterpret_cast<Counter*>(object);
  // It counts first and compares afterwards: with trueFrom 4 the fourth call is the first to
  // return 1.
  return ++counter->calls >= counter->trueFrom ? 1 : 0;
}

TEST(WaitUntil, ZeroTimeoutTestsTwice) {
  test::FakeClock clock;
  Counter counter;
  EXPECT_FALSE(WaitUntil(CallbackHolder::FromMember(&CountCalls, &counter), 0, 0, 0));
  EXPECT_EQ(counter.calls, 2);
}

TEST(WaitUntil, TrueAtOnceDoesNotSleep) {
  test::FakeClock clock;
  Counter counter{0, 1};
  EXPECT_TRUE(WaitUntil(CallbackHolder::FromMember(&CountCalls, &counter), 0, 5000, 0));
  EXPECT_EQ(clock.SleepCount(), 0);
}

TEST(WaitUntil, PollsAtATenthOfTheTimeout) {
  test::FakeClock clock;
  Counter counter;
  u64 before = GetTickCountMs();
  EXPECT_FALSE(WaitUntil(CallbackHolder::FromMember(&CountCalls, &counter), 0, 1000, 0));
  // With the last argument 0 the pause comes from the timeout: ten sleeps share 1000 ms, 100 ms
  // each.
  EXPECT_EQ(clock.SleepCount(), 10);
  EXPECT_EQ(GetTickCountMs() - before, 1000u);
}

TEST(WaitUntil, BecomesTrueWhilePolling) {
  test::FakeClock clock;
  Counter counter{0, 4};
  EXPECT_TRUE(WaitUntil(CallbackHolder::FromMember(&CountCalls, &counter), 0, 100000, 50));
  EXPECT_EQ(counter.calls, 4);
}

TEST(WaitUntil, RealTimeWaitEndsNearTheTimeout) {
  // The one real-clock check: the poll loop ends on the system's own ticks.
  Counter counter;
  u64 before = GetTickCountMs();
  EXPECT_FALSE(WaitUntil(CallbackHolder::FromMember(&CountCalls, &counter), 0, 200, 20));
  u64 took = GetTickCountMs() - before;
  // The lower bound lets coarse ticks end the wait up to 10 ms early.
  EXPECT_GE(took, 190u);
  EXPECT_LT(took, 2000u);
}

}  // namespace
}  // namespace zel
