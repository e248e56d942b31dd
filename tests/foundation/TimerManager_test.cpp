/*
 * Drives TimerManager through its two modes and records each firing with its tick count. Most
 * tests use manual mode on a fake clock: they set timers, move the clock and ask for a tick, so
 * callbacks run on the test's own thread and the results are exact. The others let the manager
 * start its own thread and poll for the outcome, mostly with fake time and once with real sleeps.
 * SetTimer does several jobs by its arguments: it adds or replaces a timer, erases one, switches
 * to manual mode or runs a tick.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SingletonManager.h"
#include "foundation/TimerManager.h"
#include "tests/support/FakeClock.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Records which timer fired at which tick count.
struct Firings {
  std::mutex mutex;
  std::vector<std::pair<std::string, u64>> calls;

  CallbackHolder Callback() {
    // The argument is the address of the timer's name, so one callback can serve many timers. The
    // lambda captures this object by pointer, so a Firings must stay alive for as long as its
    // timers can run.
    return CallbackHolder::FromStdFunction([this](u64 argument) {
      const auto* name = reinterpret_cast<const std::string*>(argument);
      std::lock_guard<std::mutex> lock(mutex);
      // The tick count is read at the call, so tests can compare it with the fake time they set.
      calls.emplace_back(*name, GetClock().TickMs());
      return 0;
    });
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  std::size_t CountOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (auto& call : calls) n += call.first == name;
    return n;
  }
};

// A manager in manual mode: ticks only when the test asks for one.
struct ManualTimers {
  // Declared before the manager, so the fake clock is in place when the manager is built and
  // outlives it.
  test::FakeClock clock;
  TimerManager timers;
  // Switching modes before a timer is added keeps the manager from starting its thread.
  ManualTimers() { timers.SetTimer(TimerManager::kManualTrigger, 0, {}); }
  // The offset counts from start, not from the last tick, so a test reads as a timeline.
  void TickAt(u64 start, u64 offset) {
    u64 now = clock.TickMs();
    // The values are unsigned, so a target in the past would wrap to a huge advance below.
    ASSERT_LE(now, start + offset);
    clock.Advance(start + offset - now);
    // In manual mode this call runs one tick, and due callbacks finish before it returns.
    timers.SetTimer("", 0, {});
  }
};

// Polls each millisecond of real time, even under a fake clock. The condition is tested before the
// limit, so it gets at least one try.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A period counts as over when now - last reaches interval - 9. For 2000 ms from 8000 that is
// 9991: 1991 ms have passed and it is due, while 9990 is one short.
TEST(TimerManager, DueTestAllowsNineMillisecondsEarly) {
  struct Case {
    u64 now, last;
    i64 interval;
    bool reached;
  } cases[] = {{10000, 8000, 2000, true}, {9991, 8000, 2000, true}, {9990, 8000, 2000, false},
               {8000, 8000, 0, true},     {500, 0, 1000, false},     {1000000, 0, 1000, true}};
  for (const Case& c : cases)
    EXPECT_EQ(IsTimeReached(c.now, c.last, c.interval), c.reached) << c.now << " " << c.last;
}

TEST(TimerManager, FirstFiringComesAtThePeriodLessNineMilliseconds) {
  struct Case {
    u64 firstTickOffset;
    bool fired;
  } cases[] = {{1000, false}, {1990, false}, {1991, true}, {2000, true}, {2600, true}};
  // Each case gets a fresh manager, so its tick is the first one and no earlier tick can hold it
  // back.
  for (const Case& c : cases) {
    ManualTimers m;
    Firings firings;
    const u64 start = m.clock.TickMs();
    ASSERT_TRUE(m.timers.SetTimer("every2", 2, firings.Callback()));
    m.TickAt(start, c.firstTickOffset);
    EXPECT_EQ(firings.Count(), c.fired ? 1u : 0u) << "first tick at +" << c.firstTickOffset;
  }
}

TEST(TimerManager, PeriodicTimerRunsEveryPeriodFromItsLastRun) {
  ManualTimers m;
  Firings firings;
  const u64 start = m.clock.TickMs();
  m.timers.SetTimer("every2", 2, firings.Callback());
  // Nine ticks one second apart fire at 2000, 4000, 6000 and 8000. The one at 9000 comes only 1000
  // ms after the last run.
  for (u64 offset = 1000; offset <= 9000; offset += 1000) m.TickAt(start, offset);
  ASSERT_EQ(firings.Count(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(firings.calls[i].second, start + 2000 * (i + 1));
  EXPECT_EQ(firings.calls[0].first, "every2");
}

TEST(TimerManager, OneShotRunsOnceAndZeroNeverRuns) {
  ManualTimers m;
  Firings firings;
  const u64 start = m.clock.TickMs();
  // A negative period means one run after that many seconds, here 5, and then the timer is
  // removed.
  m.timers.SetTimer("once", -5, firings.Callback());
  // Zero seconds with a real callback stores a timer that never fires; zero with an empty callback
  // erases by name.
  m.timers.SetTimer("never", 0, firings.Callback());
  m.TickAt(start, 4000);
  EXPECT_EQ(firings.Count(), 0u);
  m.TickAt(start, 5000);
  EXPECT_EQ(firings.CountOf("once"), 1u);
  for (u64 offset = 6000; offset <= 20000; offset += 1000) m.TickAt(start, offset);
  EXPECT_EQ(firings.Count(), 1u);
  EXPECT_EQ(m.timers.TimerCount(), 1u) << "the 0-second timer keeps its place";
  // The return value of an erase tells whether the name was there.
  EXPECT_FALSE(m.timers.SetTimer("once", 0, {})) << "the one-shot is gone";
  EXPECT_TRUE(m.timers.SetTimer("never", 0, {}));
  EXPECT_EQ(m.timers.TimerCount(), 0u);
}

TEST(TimerManager, SettingANameAgainReplacesPeriodCallbackAndWait) {
  ManualTimers m;
  Firings first;
  Firings second;
  const u64 start = m.clock.TickMs();
  m.timers.SetTimer("t", 2, first.Callback());
  m.clock.Advance(1500);
  m.timers.SetTimer("t", 3, second.Callback());  // at start + 1500
  m.TickAt(start, 2000);  // the first period would have ended here
  m.TickAt(start, 3000);
  // The new wait runs from start + 1500, so the timer is due from 1500 + 3000 - 9 = 4491, one
  // millisecond after this tick.
  m.TickAt(start, 4490);  // 2990 ms after the second set
  EXPECT_EQ(second.Count(), 0u);
  m.TickAt(start, 5490);
  ASSERT_EQ(second.Count(), 1u);
  EXPECT_EQ(second.calls[0].second, start + 5490);
  EXPECT_EQ(first.Count(), 0u);
  EXPECT_EQ(m.timers.TimerCount(), 1u);
}

TEST(TimerManager, TickWithinNineHundredNinetyMillisecondsOfTheLastDoesNothing) {
  ManualTimers m;
  Firings firings;
  const u64 start = m.clock.TickMs();
  m.timers.SetTimer("every1", 1, firings.Callback());
  m.TickAt(start, 500);   // ticks, nothing due
  m.TickAt(start, 1000);  // due, but only 500 ms after the last tick
  EXPECT_EQ(firings.Count(), 0u);
  // 990 ms after the tick at 500, so still skipped.
  m.TickAt(start, 1490);
  EXPECT_EQ(firings.Count(), 0u);
  // 991 ms after the tick at 500. The skipped ticks at 1000 and 1490 did not move the mark, or
  // this one would be too early as well.
  m.TickAt(start, 1491);
  EXPECT_EQ(firings.Count(), 1u);
}

TEST(TimerManager, ManualModeStartsNoThread) {
  ManualTimers m;
  Firings firings;
  m.timers.SetTimer("every1", 1, firings.Callback());
  m.clock.Advance(5000);
  // Real time, to give a wrongly started thread the chance to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(m.timers.IsThreadRunning());
  EXPECT_EQ(firings.Count(), 0u);
  m.timers.SetTimer("", 0, {});
  // Five periods have passed but there is one firing: missed periods are not made up.
  EXPECT_EQ(firings.Count(), 1u);
  EXPECT_FALSE(m.timers.IsThreadRunning());
}

TEST(TimerManager, CallbackMaySetAndEraseTimersItsOwnIncluded) {
  ManualTimers m;
  Firings firings;
  TimerManager& timers = m.timers;
  const u64 start = m.clock.TickMs();
  timers.SetTimer("self", 1, CallbackHolder::FromStdFunction([&](u64 argument) {
    EXPECT_EQ(*reinterpret_cast<const std::string*>(argument), "self");
    // The name is read above before this erase, because the argument points at the name of the
    // timer being removed. SetTimer must also be callable from inside a callback without blocking
    // on the tick in progress.
    EXPECT_TRUE(timers.SetTimer("self", 0, {}));
    timers.SetTimer("other", 1, firings.Callback());
    timers.SetTimer("again", -1, firings.Callback());
    return 0;
  }));
  m.TickAt(start, 1000);
  // "self" is gone, and the two timers set during the tick wait a full second from it, so neither
  // has run yet.
  EXPECT_EQ(timers.TimerCount(), 2u);
  m.TickAt(start, 2000);
  m.TickAt(start, 3000);
  // "other" ran at 2000 and 3000; "again" ran at 2000 only.
  EXPECT_EQ(firings.CountOf("other"), 2u);
  EXPECT_EQ(firings.CountOf("again"), 1u);
  EXPECT_EQ(firings.CountOf("self"), 0u);
  EXPECT_FALSE(timers.SetTimer("missing", 0, {}));
}

TEST(TimerManager, ThrowingCallbackDoesNotStopTheOthers) {
  ManualTimers m;
  Firings firings;
  const u64 start = m.clock.TickMs();
  m.timers.SetTimer("a", 1, CallbackHolder::FromStdFunction([](u64) -> int {
    // Callbacks run on the thread that ticks, so an exception that got out would leave TickAt and
    // fail the test.
    throw std::runtime_error("callback failed");
  }));
  m.timers.SetTimer("b", 1, firings.Callback());
  m.TickAt(start, 1000);
  EXPECT_EQ(firings.CountOf("b"), 1u);
}

TEST(TimerManager, AutomaticThreadEndsWhenEmptyAndRestarts) {
  // Fake time: the timer thread's one-second sleeps advance the clock instead of waiting.
  test::FakeClock clock;
  TimerManager timers;
  Firings firings;
  EXPECT_FALSE(timers.IsThreadRunning());
  timers.SetTimer("once", -2, firings.Callback());
  EXPECT_TRUE(timers.IsThreadRunning());
  ASSERT_TRUE(WaitFor([&] { return firings.Count() == 1; }, 5000ms));
  ASSERT_TRUE(WaitFor([&] { return !timers.IsThreadRunning(); }, 5000ms));
  // The fake clock starts at 1000000 ms.
  EXPECT_GE(firings.calls[0].second, 1000000u + 2000);

  timers.SetTimer("again", -1, firings.Callback());
  ASSERT_TRUE(WaitFor([&] { return firings.CountOf("again") == 1; }, 5000ms));
}

TEST(TimerManager, TimerSetAsTheThreadEndsStillFires) {
  // The thread ends a few fake seconds after each one-shot; the next set lands anywhere
  // around that decision and must still fire.
  test::FakeClock clock;
  TimerManager timers;
  Firings firings;
  for (int round = 0; round < 150; ++round) {
    timers.SetTimer("t" + std::to_string(round), -1, firings.Callback());
    ASSERT_TRUE(WaitFor([&] { return firings.Count() == static_cast<std::size_t>(round + 1); },
                        3000ms))
        << "timer of round " << round << " never fired";
    // Between 0 and 39 yields shift the next SetTimer to a different point in the thread's
    // shutdown each round.
    for (int spin = 0; spin < round % 40; ++spin) std::this_thread::yield();
  }
}

TEST(TimerManager, StopThreadWaitsForAStartUnderWay) {
  // SetTimer decides under the lock to start the thread and starts it outside the lock. A
  // StopThread in between (the destructor, during release) used to find no thread, return,
  // and leave the thread to be started on a destroyed object.
  test::FakeClock clock;
  TimerManager timers;
  Firings firings;
  std::thread stopper;
  std::atomic<bool> stopReturned{false};
  bool returnedBeforeTheStart = false;
  // The hook runs inside SetTimer, after the decision to start the thread and before the start
  // itself.
  timers.SetStartHookForTesting([&] {
    stopper = std::thread([&] {
      timers.StopThread();
      stopReturned = true;
    });
    // SetTimer is held in the hook, so a StopThread that waits for the start cannot return and
    // this wait runs its full 200 ms.
    returnedBeforeTheStart = WaitFor([&] { return stopReturned.load(); }, 200ms);
  });
  EXPECT_TRUE(timers.SetTimer("t", 1, firings.Callback()));
  stopper.join();
  EXPECT_FALSE(returnedBeforeTheStart) << "StopThread returned while the thread was being started";
  EXPECT_FALSE(timers.IsThreadRunning()) << "a timer thread runs after StopThread returned";
  EXPECT_EQ(firings.Count(), 0u);
}

TEST(TimerManager, StaticEntryUsesTheRegisteredManager) {
  test::FakeClock clock;
  SetTimer(TimerManager::kManualTrigger, 0, {});
  Firings firings;
  EXPECT_TRUE(SetTimer("x", 1, firings.Callback()));
  clock.Advance(1000);
  SetTimer("", 0, {});
  EXPECT_EQ(firings.Count(), 1u);
  TimerManager* manager = TimerManager::GetInstance();
  EXPECT_EQ(manager->GetName(), "TimerManager");
  EXPECT_EQ(manager->GetNumber(), 12u);
  EXPECT_FALSE(manager->IsThreadRunning());
  SingletonManager::GetManager(2);
}

TEST(TimerManager, RealTimeThreadEndsAfterThreeEmptySecondsAndRestarts) {
  // The one test on the real clock: the thread really sleeps, ends on its own once the map
  // stayed empty past 3000 ms, and a new timer starts a new thread.
  TimerManager timers;
  Firings firings;
  auto start = std::chrono::steady_clock::now();
  timers.SetTimer("once", -1, firings.Callback());
  ASSERT_TRUE(WaitFor([&] { return firings.Count() == 1; }, 3000ms));
  // A firing may come 9 ms before the full second; the bound leaves a little more slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 980ms);
  EXPECT_TRUE(timers.IsThreadRunning());
  ASSERT_TRUE(WaitFor([&] { return !timers.IsThreadRunning(); }, 7000ms));
  // About one second until the firing, then more than three with no timers left.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4000ms);

  timers.SetTimer("again", -1, firings.Callback());
  EXPECT_TRUE(timers.IsThreadRunning());
  ASSERT_TRUE(WaitFor([&] { return firings.CountOf("again") == 1; }, 3000ms));
}

}  // namespace
}  // namespace zel
