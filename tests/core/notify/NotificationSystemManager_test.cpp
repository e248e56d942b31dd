// The registry of notification callbacks: result codes, the record a callback gets, and that a
// callback stays pinned while it runs.
#include "core/notify/NotificationSystemManager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/notify/NotificationRecord.h"
#include "core/notify/NotificationSystemManagerWin.h"
#include "foundation/SingletonManager.h"
#include "tests/core/NotificationTestSupport.h"

namespace zel::test {
namespace {

struct Seen {
  int calls = 0;
  std::string name;
  std::string payload;
  bool payloadNull = false;
  u32 length = 0;
  u32 senderPid = 0;
};

CallbackHolder Recorder(Seen& seen) {
  return CallbackHolder::FromStdFunction([&seen](u64 argument) {
    const auto* record = reinterpret_cast<const NotificationRecord*>(argument);
    ++seen.calls;
    seen.name = record->name;
    seen.payloadNull = record->payload == nullptr;
    seen.payload.assign(reinterpret_cast<const char*>(record->payload), record->length);
    seen.length = record->length;
    seen.senderPid = record->senderPid;
    return 0;
  });
}

using NotificationSystemManagerTest = NotificationTest;

TEST_F(NotificationSystemManagerTest, NotifyCodesAndTheRecord) {
  EXPECT_EQ(1, PostNotification("com.Veridane.ZEL.None", nullptr, 0)) << "no registry yet";
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  Seen seen;
  ASSERT_EQ(0, manager->Register("com.Veridane.ZEL.Known", Recorder(seen)));
  EXPECT_EQ(2, manager->Register("", Recorder(seen)));
  EXPECT_EQ(2, manager->Unregister(""));

  const u8 bytes[] = {'{', '}', 'x'};
  struct Case {
    const char* what;
    const char* name;
    const u8* payload;
    u32 length;
    int result;
    int calls;
  };
  const Case cases[] = {
      {"null name", nullptr, bytes, 2, 2, 0},
      {"empty name", "", bytes, 2, 2, 0},
      {"no callback", "com.Veridane.ZEL.Unknown", bytes, 2, 1, 0},
      {"called", "com.Veridane.ZEL.Known", bytes, 2, 0, 1},
      {"length without payload", "com.Veridane.ZEL.Known", nullptr, 5, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, manager->Notify(c.name, c.payload, c.length, 77)) << c.what;
    EXPECT_EQ(c.calls, seen.calls) << c.what;
  }
  EXPECT_EQ("com.Veridane.ZEL.Known", seen.name);
  EXPECT_TRUE(seen.payloadNull);
  EXPECT_EQ(0u, seen.length);
  EXPECT_EQ(77u, seen.senderPid);

  EXPECT_EQ(0, PostNotification("com.Veridane.ZEL.Known", bytes, 3, 5));
  EXPECT_EQ("{}x", seen.payload);
  EXPECT_EQ(5u, seen.senderPid);
}

TEST_F(NotificationSystemManagerTest, UnregisterWaitsForTheDispatchUnderWay) {
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  std::atomic<int> step{0};
  std::atomic<int> endedAt{0};
  std::atomic<int> unregisteredAt{0};
  std::atomic<bool> release{false};
  manager->Register("com.Veridane.ZEL.Slow", CallbackHolder::FromStdFunction([&](u64) {
                      step = 1;
                      WaitFor([&] { return release.load(); });
                      endedAt = ++step;
                      return 0;
                    }));
  std::thread dispatcher([&] { manager->Notify("com.Veridane.ZEL.Slow", nullptr, 0); });
  ASSERT_TRUE(WaitFor([&] { return step.load() == 1; }));
  std::thread unregistering([&] {
    manager->Unregister("com.Veridane.ZEL.Slow");
    unregisteredAt = ++step;
  });
  // Bounded on purpose: the unregistration may not return within this while.
  Sleep(100);
  EXPECT_EQ(0, unregisteredAt.load()) << "returned while the callback still ran";
  release = true;
  unregistering.join();
  dispatcher.join();
  EXPECT_LT(endedAt.load(), unregisteredAt.load());
  EXPECT_EQ(1, manager->Notify("com.Veridane.ZEL.Slow", nullptr, 0));
}

TEST_F(NotificationSystemManagerTest, ADispatchThatWaitedForThePinFindsTheCallbackGone) {
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> unregistered{false};
  std::atomic<bool> ranAfterUnregister{false};
  manager->Register("com.Veridane.ZEL.Pinned", CallbackHolder::FromStdFunction([&](u64) {
                      ++calls;
                      if (unregistered) ranAfterUnregister = true;
                      entered = true;
                      WaitFor([&] { return release.load(); });
                      return 0;
                    }));
  std::thread first([&] { manager->Notify("com.Veridane.ZEL.Pinned", nullptr, 0); });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  std::atomic<int> secondResult{-1};
  std::thread second(
      [&] { secondResult = manager->Notify("com.Veridane.ZEL.Pinned", nullptr, 0); });
  std::thread unregistering([&] {
    manager->Unregister("com.Veridane.ZEL.Pinned");
    unregistered = true;
  });
  // A while for both to reach the pin; either order that follows is right.
  Sleep(50);
  release = true;
  first.join();
  second.join();
  unregistering.join();
  // The second either ran before the unregistration returned or found the name gone.
  EXPECT_FALSE(ranAfterUnregister.load());
  EXPECT_EQ(calls.load() == 2 ? 0 : 1, secondResult.load());
  EXPECT_EQ(1, manager->Notify("com.Veridane.ZEL.Pinned", nullptr, 0));
}

TEST_F(NotificationSystemManagerTest, ACallbackMayUnregisterOrReplaceItself) {
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  int first = 0;
  int second = 0;
  manager->Register("com.Veridane.ZEL.Self", CallbackHolder::FromStdFunction([&](u64) {
                      ++first;
                      manager->Register("com.Veridane.ZEL.Self",
                                        CallbackHolder::FromStdFunction([&](u64) {
                                          ++second;
                                          manager->Unregister("com.Veridane.ZEL.Self");
                                          return 0;
                                        }));
                      return 0;
                    }));
  EXPECT_EQ(0, manager->Notify("com.Veridane.ZEL.Self", nullptr, 0));
  EXPECT_EQ(0, manager->Notify("com.Veridane.ZEL.Self", nullptr, 0));
  EXPECT_EQ(1, manager->Notify("com.Veridane.ZEL.Self", nullptr, 0));
  EXPECT_EQ(1, first);
  EXPECT_EQ(1, second);
}

TEST_F(NotificationSystemManagerTest, RegisteringStartsTheWindowAndUnregisteringKeepsIt) {
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  Seen seen;
  manager->Register("com.Veridane.ZEL.Start", Recorder(seen));
  NotificationSystemManagerWin* transport =
      NotificationSystemManagerWin::GetInstance(kSingletonGetOnly);
  ASSERT_NE(nullptr, transport);
  EXPECT_TRUE(transport->IsThreadRunning());
  EXPECT_TRUE(IsWindow(transport->GetOwnWindow()));
  manager->Unregister("com.Veridane.ZEL.Start");
  EXPECT_TRUE(transport->IsThreadRunning());
  EXPECT_TRUE(IsWindow(transport->GetOwnWindow()));
}

}  // namespace
}  // namespace zel::test
