#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ConditionEvent.h"
#include "foundation/NamedMutex.h"
#include "foundation/ReadWriteLock.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/ScopedHandle.h"
#include "foundation/ScopedLock.h"
#include "foundation/Semaphore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Runs fn on its own thread; true when it finished within the time. A thread that hangs is
// left behind so the test reports instead of hanging with it.
template <typename Fn>
bool FinishesWithin(std::chrono::milliseconds limit, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, fn]() mutable {
    fn();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

TEST(RecursiveMutex, OwnerMayLockAgainAndBookkeepingFollows) {
  RecursiveMutex mutex;
  ASSERT_TRUE(mutex.Lock());
  ASSERT_TRUE(mutex.Lock());
  EXPECT_EQ(mutex.Count(), 2u);
  EXPECT_EQ(mutex.Owner(), static_cast<u64>(GetCurrentThreadId()));
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_EQ(mutex.Count(), 1u);
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_EQ(mutex.Count(), 0u);
  EXPECT_EQ(mutex.Owner(), 0u);
  // One Unlock too many fails and leaves the bookkeeping at rest.
  EXPECT_FALSE(mutex.Unlock());
  EXPECT_EQ(mutex.Count(), 0u);
  EXPECT_EQ(mutex.Owner(), 0u);
}

TEST(RecursiveMutex, ExcludesOtherThreadsUntilFullyUnlocked) {
  RecursiveMutex mutex;
  ASSERT_TRUE(mutex.Lock());
  ASSERT_TRUE(mutex.Lock());
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ScopedLock lock(&mutex);
    entered = true;
  });
  // Bounded on purpose: nothing may enter within these whiles (the other is blocked).
  std::this_thread::sleep_for(50ms);
  mutex.Unlock();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(entered.load()) << "entered while the owner still held one level";
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(RecursiveMutex, AbandonedMutexIsGrantedAndDoesNotHangOthers) {
  RecursiveMutex mutex;
  std::thread([&] { mutex.Lock(); }).join();  // ends holding it

  {
    ScopedLock lock(&mutex);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_TRUE(mutex.WasAbandoned());
    EXPECT_EQ(mutex.Count(), 1u);
    EXPECT_EQ(mutex.Owner(), static_cast<u64>(GetCurrentThreadId()));
  }
  // The guard released it, so another thread gets in.
  EXPECT_TRUE(FinishesWithin(2000ms, [&] {
    ScopedLock lock(&mutex);
  }));
}

TEST(RecursiveMutex, CloseHappensOnceEvenWithTheDestructor) {
  ScopedKernelHandle event;
  {
    RecursiveMutex mutex;
    mutex.Close();
    mutex.Close();
    EXPECT_FALSE(mutex.Lock());
    // Likely to reuse the freed handle value; a second close would close this event.
    event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.IsValid());
  }
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(event.Get(), &flags));
}

TEST(ScopedLock, FailedLockDoesNotUnlockAndGuardCanMoveToAnotherMutex) {
  RecursiveMutex first;
  RecursiveMutex second;
  ScopedLock lock(&first);
  EXPECT_TRUE(lock.IsLocked());
  lock.Unlock();
  lock.Unlock();  // repeated release is harmless
  EXPECT_EQ(first.Count(), 0u);
  EXPECT_TRUE(lock.Lock(&second));
  EXPECT_EQ(second.Count(), 1u);
  EXPECT_TRUE(FinishesWithin(2000ms, [&] { ScopedLock other(&first); }));

  RecursiveMutex closed;
  closed.Close();
  EXPECT_FALSE(lock.Lock(&closed));
  EXPECT_EQ(second.Count(), 0u) << "pointing the guard elsewhere releases the held mutex";
  ScopedLock none(nullptr);
  EXPECT_FALSE(none.IsLocked());
}

TEST(Semaphore, MayBeReleasedByAnotherThread) {
  Semaphore gate(1, 65535);
  ASSERT_TRUE(gate.Wait());
  std::thread([&] { EXPECT_TRUE(gate.Release()); }).join();
  EXPECT_TRUE(FinishesWithin(2000ms, [&] { gate.Wait(); }));
  Semaphore full(1, 1);
  EXPECT_FALSE(full.Release());
}

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForTheLastReader) {
  ReadWriteLock lock;
  ASSERT_TRUE(lock.LockRead());
  // A second reader enters at once, from another thread.
  std::promise<void> secondInside;
  std::promise<void> secondMayLeave;
  std::thread secondReader([&] {
    EXPECT_TRUE(lock.LockRead());
    secondInside.set_value();
    secondMayLeave.get_future().wait();
    lock.UnlockRead();
  });
  ASSERT_EQ(secondInside.get_future().wait_for(2000ms), std::future_status::ready);

  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_TRUE(lock.LockWrite());
    written = true;
    lock.UnlockWrite();
  });
  // Bounded on purpose: the writer may not get in within these whiles.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written.load());
  lock.UnlockRead();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written.load()) << "the writer got in while a reader was inside";
  secondMayLeave.set_value();
  secondReader.join();
  writer.join();
  EXPECT_TRUE(written.load());

  // The gate is free again for a reader, and an extra UnlockRead does not open it twice.
  lock.UnlockRead();
  ASSERT_TRUE(lock.LockWrite());
  std::atomic<bool> read{false};
  std::thread reader([&] {
    lock.LockRead();
    read = true;
    lock.UnlockRead();
  });
  std::this_thread::sleep_for(50ms);  // bounded on purpose, as above
  EXPECT_FALSE(read.load());
  lock.UnlockWrite();
  reader.join();
  EXPECT_TRUE(read.load());
}

TEST(ConditionEvent, EarlySignalIsConsumedOnce) {
  ConditionEvent event;
  event.Signal(false);
  event.Signal(false);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  event.Signal(true);
  EXPECT_TRUE(event.Wait(5000)) << "a pending signal returns at once";
}

TEST(ConditionEvent, SliceLengths) {
  struct Case {
    i64 timeout;
    u32 slice;
  } cases[] = {{0, 1}, {5, 1}, {9, 1}, {10, 1}, {50, 5}, {999, 99}, {1000, 1000}, {5000, 1000},
               {-1, 1000}};
  for (const Case& c : cases) EXPECT_EQ(ConditionEvent::SliceMs(c.timeout), c.slice) << c.timeout;
}

TEST(ConditionEvent, TimesOutNearTheTimeout) {
  ConditionEvent event;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(50));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 40ms);
  EXPECT_LT(took, 1000ms);
}

TEST(ConditionEvent, TimeOutFollowsTheInjectableClock) {
  // Sleeping is real (a signal must wake it), but the time-out is measured on the clock in
  // force: with a fake clock the wait ends once that clock passes the time-out.
  test::FakeClock clock;
  ConditionEvent event;
  std::atomic<bool> done{false};
  bool result = true;
  std::thread waiter([&] {
    result = event.Wait(900);  // 90 ms slices
    done = true;
  });
  // Bounded on purpose: more than one real slice passes without a time-out.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done.load()) << "fake time did not move, so no time-out yet";
  clock.Advance(900);
  waiter.join();
  EXPECT_FALSE(result);
  // A pending signal still wins on the fake clock.
  event.Signal(false);
  EXPECT_TRUE(event.Wait(900));
}

TEST(ConditionEvent, SignalToAllReleasesEveryWaiter) {
  ConditionEvent event;
  std::atomic<int> woken{0};
  std::atomic<int> timedOut{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] { (event.Wait(5000) ? woken : timedOut)++; });
  }
  std::this_thread::sleep_for(100ms);  // let all three wait
  event.Signal(true);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(timedOut.load(), 0);
}

TEST(ConditionEvent, SignalMeetingATimeOutIsNeverLost) {
  // Each signal either wakes the waiter or stays pending for the next wait, also when it
  // lands right as the waiter times out.
  ConditionEvent event;
  for (int round = 0; round < 150; ++round) {
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = event.Wait(1); });
    std::this_thread::sleep_for(std::chrono::microseconds(500 + (round % 7) * 150));
    event.Signal(false);
    waiter.join();
    if (!woken.load()) {
      ASSERT_TRUE(event.Wait(0)) << "signal lost in round " << round;
    }
    ASSERT_FALSE(event.Wait(0)) << "a second signal appeared in round " << round;
  }
}

std::wstring UniqueMutexName(const wchar_t* tag) {
  return std::wstring(L"zel_test_") + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(GetTickCount64());
}

ZEL_CHILD_MODE(named_mutex_try) {
  // Exits holding the mutex when it got it: the parent then sees it abandoned.
  if (argc < 2) return 90;
  std::string name = argv[1];
  NamedMutex mutex(std::wstring(name.begin(), name.end()).c_str());
  int result = mutex.IsOwned() ? 1 : 0;
  ExitProcess(result);
  return result;
}

int RunChild(const std::string& mode, const std::wstring& argument) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring wideMode(mode.begin(), mode.end());
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --zel-child=" + wideMode + L" " + argument;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return -1;
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  if (WaitForSingleObject(process.Get(), 20000) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 98);
    return -2;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.Get(), &code);
  return static_cast<int>(code);
}

TEST(NamedMutex, ExcludesAnotherProcessAndSurvivesItsEnd) {
  const std::wstring name = UniqueMutexName(L"two_processes");
  NamedMutex mutex(name.c_str());
  ASSERT_TRUE(mutex.IsOwned());
  EXPECT_EQ(RunChild("named_mutex_try", name), 0) << "the child got a mutex this process holds";

  ASSERT_TRUE(mutex.Unlock());
  EXPECT_FALSE(mutex.IsOwned());
  EXPECT_EQ(RunChild("named_mutex_try", name), 1) << "the child did not get the free mutex";

  // The child ended holding it; Windows hands it over as abandoned, which counts as owned.
  EXPECT_TRUE(mutex.TryLock());
  EXPECT_EQ(RunChild("named_mutex_try", name), 0);
  mutex.Close();
  EXPECT_FALSE(mutex.HasHandle());
  EXPECT_TRUE(mutex.Name().empty());
  EXPECT_EQ(RunChild("named_mutex_try", name), 1);
}

TEST(NamedMutex, UnlockOfAnObjectThatDoesNotOwnLeavesTheOwnerAlone) {
  const std::wstring name = UniqueMutexName(L"not_owner");
  std::promise<void> held;
  std::promise<void> mayRelease;
  std::thread holder([&] {
    NamedMutex mutex(name.c_str());
    EXPECT_TRUE(mutex.IsOwned());
    held.set_value();
    mayRelease.get_future().wait();
  });
  held.get_future().wait();
  NamedMutex late(name.c_str());  // opened while another thread held it
  EXPECT_FALSE(late.IsOwned());
  mayRelease.set_value();
  holder.join();  // the holder's Close released it

  NamedMutex owner(name.c_str());
  ASSERT_TRUE(owner.IsOwned());
  // Same thread, same Windows mutex: a blind ReleaseMutex here would free owner's hold.
  EXPECT_TRUE(late.Unlock());
  bool otherGotIt = true;
  std::thread([&] {
    NamedMutex probe(name.c_str());
    otherGotIt = probe.IsOwned();
  }).join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_TRUE(owner.IsOwned());
}

TEST(NamedMutex, RejectedOrEmptyNameLeavesItClosed) {
  NamedMutex bad(L"zel\\bad\\name");
  EXPECT_FALSE(bad.HasHandle());
  EXPECT_FALSE(bad.TryLock());
  EXPECT_TRUE(bad.Unlock());
  NamedMutex empty(L"");
  EXPECT_FALSE(empty.HasHandle());
  NamedMutex none(nullptr);
  EXPECT_FALSE(none.TryLock());
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

bool Ending() { return true; }

// At process exit a thread killed by it may have held the gate: a wait then gives up within a
// bound and reports failure, instead of hanging the exit.
TEST(ReadWriteLock, WhileTheProcessEndsAGateHeldByAnotherThreadIsGivenUpWithinABound) {
  ReadWriteLock gate;
  std::promise<void> reading;
  std::promise<void> release;
  std::thread reader([&] {
    gate.LockRead();
    reading.set_value();
    release.get_future().wait();
    gate.UnlockRead();
  });
  reading.get_future().wait();
  {
    test::ScopedSeam<ReadWriteLock::EndingProbe> ending(
        &ReadWriteLock::SetProcessEndingProbeForTesting, &Ending);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.LockWrite());
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    // A free read still passes at once.
    EXPECT_TRUE(gate.LockRead());
    gate.UnlockRead();
  }
  release.set_value();
  reader.join();
  // Outside the ending the writer waits for the reader and gets the gate.
  EXPECT_TRUE(gate.LockWrite());
  gate.UnlockWrite();
}

}  // namespace
}  // namespace zel
