#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "foundation/ScopedHandle.h"
#include "foundation/SingletonManager.h"
#include "foundation/StdThread.h"
#include "foundation/StdThreadManager.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A body that blocks until the test opens its gate.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened{open.get_future().share()};
  std::atomic<int> entered{0};
};

CallbackHolder BlockingBody(Gate& gate, int result = 0) {
  return CallbackHolder::FromStdFunction([&gate, result](u64) {
    ++gate.entered;
    gate.opened.wait();
    return result;
  });
}

CallbackHolder Returning(int value) {
  return CallbackHolder::FromStdFunction([value](u64) { return value; });
}

void WaitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
}

TEST(StdThread, BodyResultBecomesTheExitCode) {
  StdThread thread;
  EXPECT_EQ(thread.GetExitCode(), -2);
  EXPECT_FALSE(thread.IsRunning(false));
  EXPECT_NE(thread.Start(Returning(7)), 0);
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.GetExitCode(), 7);
  EXPECT_FALSE(thread.IsRunning(false));
  EXPECT_FALSE(thread.IsRunning(true));
  EXPECT_EQ(thread.GetId(), 0);
}

TEST(StdThread, BodyThatReturnsAtOnceIsSeenAsFinished) {
  // Without the start lock the thread could report "finished" before Start stored the id,
  // leaving an object that reads as running for ever.
  for (int round = 0; round < 100; ++round) {
    StdThread thread(Returning(round));
    WaitFor([&] { return thread.GetExitCode() == round; });
    ASSERT_EQ(thread.GetExitCode(), round);
    ASSERT_FALSE(thread.IsRunning(false)) << "round " << round;
    ASSERT_TRUE(thread.Join(0));
  }
}

// Sets its flag when the body's function object lets go of it, after a pause.
struct SlowToDestroy {
  explicit SlowToDestroy(std::atomic<bool>* flag) : destroyed(flag) {}
  SlowToDestroy(const SlowToDestroy& other) : destroyed(other.destroyed) {}
  ~SlowToDestroy() {
    if (!armed) return;
    std::this_thread::sleep_for(100ms);
    destroyed->store(true);
  }
  std::atomic<bool>* destroyed;
  bool armed = false;
};

TEST(StdThread, EndIsReportedOnlyAfterTheBodysObjectsAreGone) {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ran{false};
  {
    StdThread thread;
    {
      auto capture = std::make_shared<SlowToDestroy>(&destroyed);
      CallbackHolder body = CallbackHolder::FromStdFunction([capture, &ran](u64) {
        ran = true;
        return 0;
      });
      capture->armed = true;
      thread.Start(body);
    }  // the thread's copy of the body now holds the last reference
    WaitFor([&] { return thread.GetExitCode() == 0; });
    ASSERT_TRUE(ran.load());
    ASSERT_TRUE(thread.Join());
    EXPECT_TRUE(destroyed.load());
  }
}

TEST(StdThread, StartWhileRunningKeepsTheOneThread) {
  Gate gate;
  StdThread thread;
  i64 id = thread.Start(BlockingBody(gate, 3));
  ASSERT_GT(id, 0);
  WaitFor([&] { return gate.entered.load() == 1; });
  EXPECT_EQ(thread.Start(Returning(9)), id);
  EXPECT_EQ(thread.Start(CallbackHolder()), id);
  EXPECT_TRUE(thread.IsRunning(false));
  EXPECT_TRUE(thread.IsRunning(true));
  EXPECT_EQ(thread.GetExitCode(), -1);
  EXPECT_FALSE(thread.Join(0)) << "a time-out must leave it running";
  EXPECT_TRUE(thread.IsRunning(true));
  gate.open.set_value();
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(gate.entered.load(), 1);
  EXPECT_EQ(thread.GetExitCode(), 3);
  // Finished and joined: it may start again.
  EXPECT_GT(thread.Start(Returning(4)), 0);
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.GetExitCode(), 4);
}

TEST(StdThread, ThreadThatEndedByItselfStartsAgainWithoutJoin) {
  // The worker's pattern: its thread ends when idle and the next task starts it again.
  StdThread thread(Returning(1));
  WaitFor([&] { return thread.GetExitCode() == 1; });
  ASSERT_EQ(thread.GetId(), 0);
  EXPECT_GT(thread.Start(Returning(2)), 0);
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.GetExitCode(), 2);
}

TEST(StdThread, UnsetBodyStartsNothing) {
  StdThread thread(CallbackHolder{});
  EXPECT_EQ(thread.GetId(), 0);
  EXPECT_EQ(thread.Start(CallbackHolder{}), 0);
  EXPECT_TRUE(thread.Join(0));
}

TEST(StdThread, DestroyWhileRunningDoesNotTouchTheFreedObject) {
  Gate gate;
  alignas(StdThread) unsigned char storage[sizeof(StdThread)];
  auto* thread = new (storage) StdThread(BlockingBody(gate, 5));
  WaitFor([&] { return gate.entered.load() == 1; });
  ScopedKernelHandle running(OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(thread->GetId())));
  ASSERT_TRUE(running.IsValid());

  auto before = std::chrono::steady_clock::now();
  thread->~StdThread();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "destroying must not wait";
  std::memset(storage, 0xAB, sizeof(storage));

  gate.open.set_value();
  ASSERT_EQ(WaitForSingleObject(running.Get(), 5000), WAIT_OBJECT_0);
  for (unsigned char byte : storage) ASSERT_EQ(byte, 0xAB) << "the ended thread wrote into it";
}

TEST(StdThread, DetachedThreadKeepsItsIdAndRunsUnobserved) {
  Gate gate;
  StdThread thread(BlockingBody(gate));
  WaitFor([&] { return gate.entered.load() == 1; });
  i64 id = thread.GetId();
  ScopedKernelHandle running(OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
  thread.Detach();
  EXPECT_EQ(thread.GetId(), id);
  EXPECT_TRUE(thread.IsRunning(false));
  EXPECT_FALSE(thread.IsRunning(true)) << "no handle after Detach";
  gate.open.set_value();
  ASSERT_EQ(WaitForSingleObject(running.Get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(thread.GetExitCode(), -1) << "a detached thread must not report back";
}

TEST(StdThread, ThrowingBodyEndsTheThreadCleanly) {
  StdThread thread(CallbackHolder::FromStdFunction([](u64) -> int {
    throw std::runtime_error("body failed");
  }));
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.GetExitCode(), StdThread::kBodyThrew);
}

TEST(StdThread, JoinFromTheThreadItselfReturnsAtOnce) {
  StdThread thread;
  std::atomic<int> joined{-1};
  std::atomic<long long> waitedMs{-1};
  thread.Start(CallbackHolder::FromStdFunction([&](u64) {
    auto before = std::chrono::steady_clock::now();
    joined = thread.Join(3000) ? 1 : 0;
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - before).count();
    return 0;
  }));
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(joined.load(), 0) << "its body still ran";
  EXPECT_LT(waitedMs.load(), 1000) << "it waited for its own end";
}

// A wait that times out here means the loader lock is held for good: nothing else of this exe
// could run, so it ends with the failure instead of hanging until the run's time-out.
void WaitOrEnd(HANDLE handle, const char* what) {
  if (WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0) return;
  ADD_FAILURE() << what;
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
}

TEST(StdThread, HostMayUnloadTheLibraryWhileItsTimerThreadRuns) {
  // Unloading without finalization releases the singletons under the loader lock; the timer
  // manager used to wait there for "ZELTimer", which needs that lock to exit.
  ScopedKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const wchar_t* name = L"zel_timer_unload_fixture.dll";
  HMODULE dll = LoadLibraryW(name);
  ASSERT_NE(dll, nullptr) << GetLastError();
  auto start =
      reinterpret_cast<int (*)(HANDLE)>(reinterpret_cast<void*>(GetProcAddress(dll, "StartTimer")));
  auto timerThreadId =
      reinterpret_cast<DWORD (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "TimerThreadId")));
  ASSERT_TRUE(start && timerThreadId);
  ASSERT_EQ(start(stop.Get()), 1);
  WaitFor([&] { return timerThreadId() != 0; });
  ScopedKernelHandle timerThread(OpenThread(SYNCHRONIZE, FALSE, timerThreadId()));
  ASSERT_TRUE(timerThread.IsValid());

  // From a helper thread: a FreeLibrary that never returns holds the loader lock.
  auto unload = [](void* module) -> DWORD {
    return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : 1;
  };
  ScopedKernelHandle unloader(CreateThread(nullptr, 0, unload, dll, 0, nullptr));
  ASSERT_TRUE(unloader.IsValid());
  WaitOrEnd(unloader.Get(), "FreeLibrary never returned");
  EXPECT_EQ(GetModuleHandleW(name), dll) << "the running timer thread keeps the DLL loaded";
  EXPECT_EQ(WaitForSingleObject(timerThread.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The timer goes, the thread ends a few fake seconds later, and its exit unloads the DLL:
  // the release of the DLL's singletons then runs on that very thread.
  SetEvent(stop.Get());
  WaitOrEnd(timerThread.Get(), "the timer thread never ended");
  EXPECT_EQ(GetModuleHandleW(name), nullptr) << "the DLL stayed loaded after its last thread";
}

TEST(StdThreadManager, BookkeepingLockOutlivesTheManager) {
  // A thread let go after a wind-up time-out ends after finalization released everything.
  ASSERT_NE(StdThreadManager::GetInstance(kSingletonGetOrCreate), nullptr);
  Gate gate;
  auto* thread = new StdThread(BlockingBody(gate));
  WaitFor([&] { return gate.entered.load() == 1; });
  ScopedKernelHandle running(OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(thread->GetId())));
  thread->Detach();
  delete thread;
  SingletonManager::GetManager(2);

  gate.open.set_value();
  ASSERT_EQ(WaitForSingleObject(running.Get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(SingletonManager::GetManager(1), nullptr) << "the ending thread revived the registry";
  ScopedLock guard = StdThreadManager::Lock();
  EXPECT_TRUE(guard.IsLocked());
  StdThreadManager::Unlock(guard);
  EXPECT_FALSE(guard.IsLocked());
  EXPECT_EQ(StdThreadManager::BookkeepingMutex().Count(), 0u);
}

TEST(StdThreadManager, IsTheRegisteredSingleton) {
  StdThreadManager* manager = StdThreadManager::GetInstance(kSingletonGetOrCreate);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetName(), "StdThreadManager");
  EXPECT_EQ(manager->GetNumber(), 7u);
  EXPECT_EQ(StdThreadManager::GetInstance(kSingletonGetOnly), manager);
  SingletonManager::GetManager(2);
}

}  // namespace
}  // namespace zel
