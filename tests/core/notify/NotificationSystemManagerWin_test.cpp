// The window transport: its window and thread, what a WM_COPYDATA must hold to be taken,
// starting and stopping, and its peers in other processes.
#include "core/notify/NotificationSystemManagerWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/common/LibraryLifetime.h"
#include "core/notify/NotificationRecord.h"
#include "core/notify/NotificationSystemManager.h"
#include "foundation/SingletonManager.h"
#include "tests/core/NotificationTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"

namespace zel::test {
namespace {

struct Delivery {
  std::string name;
  std::string payload;
  bool payloadNull = false;
  u32 senderPid = 0;
  DWORD thread = 0;
};

class Deliveries {
 public:
  explicit Deliveries(const std::string& name) : name_(name) {
    NotificationSystemManager::GetInstance(kSingletonGetOrCreate)
        ->Register(name, CallbackHolder::FromStdFunction([this](u64 argument) {
                     const auto* record = reinterpret_cast<const NotificationRecord*>(argument);
                     Delivery d;
                     d.name = record->name;
                     d.payloadNull = record->payload == nullptr;
                     d.payload.assign(reinterpret_cast<const char*>(record->payload),
                                      record->length);
                     d.senderPid = record->senderPid;
                     d.thread = GetCurrentThreadId();
                     seen_.push_back(d);
                     ++count_;
                     return 0;
                   }));
  }
  int Count() const { return count_.load(); }
  const Delivery& Last() const { return seen_.back(); }

 private:
  std::string name_;
  std::vector<Delivery> seen_;
  std::atomic<int> count_{0};
};

NotificationSystemManagerWin* Transport() {
  return NotificationSystemManagerWin::GetInstance(kSingletonGetOrCreate);
}

std::wstring ClassOf(HWND window) {
  wchar_t text[260] = {};
  GetClassNameW(window, text, 260);
  return text;
}

bool InPeerSet(HWND window) {
  std::vector<HWND> peers = Transport()->GetPeerWindows();
  return std::find(peers.begin(), peers.end(), window) != peers.end();
}

using NotificationSystemManagerWinTest = NotificationTest;

TEST_F(NotificationSystemManagerWinTest, TheWindowOfTheProcess) {
  EXPECT_EQ(0, NotificationSystemManagerWin::Enable(true));
  HWND own = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(own));
  EXPECT_EQ(L"zelsdknotification", ClassOf(own));
  wchar_t title[260] = {};
  GetWindowTextW(own, title, 260);
  EXPECT_STREQ(L"NotificationWindowHelper", title);
  EXPECT_FALSE(IsWindowVisible(own));
  EXPECT_EQ(nullptr, GetParent(own));
  EXPECT_EQ(GetCurrentProcessId(), WindowPid(own));
  EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(own, nullptr));
  EXPECT_TRUE(InPeerSet(own)) << "a process receives its own broadcasts";
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto getDescription = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ScopedKernelHandle thread(
      OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetWindowThreadProcessId(own, nullptr)));
  PWSTR description = nullptr;
  if (getDescription && thread && SUCCEEDED(getDescription(thread.Get(), &description))) {
    EXPECT_STREQ(L"ZELNotification", description);
    LocalFree(description);
  }
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(own, NotificationSystemManagerWin::kProbeMessage, 0, 0,
                                  SMTO_NORMAL, 5000, &answer));
  EXPECT_EQ(1u, answer);
  EXPECT_TRUE(Transport()->IsPeerWindow(own));
  // The own window is never taken out of the set.
  Transport()->AddWindow(own, false);
  EXPECT_TRUE(InPeerSet(own));
}

TEST_F(NotificationSystemManagerWinTest, WhatACopyDataMustHoldToBeTaken) {
  const std::string name = "com.Veridane.ZEL." + UniqueName("Table");
  Deliveries deliveries(name);
  HWND own = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(own));
  HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);

  const std::string named = Notification(name, "{\"a\": 1}");
  const DWORD nameOnly = static_cast<DWORD>(name.size() + 1);
  const DWORD all = static_cast<DWORD>(named.size());
  const std::string longName = Notification(
      "com.Veridane.ZEL." + std::string(NotificationSystemManagerWin::kMaxNameBytes, 'n'), "");
  const std::string largest =
      Notification(name, std::string(NotificationSystemManagerWin::kMaxPayloadBytes, ' '));
  const std::string oversized = largest + " ";
  const std::string emptyName = Notification("", "{}");
  auto size = [](const std::string& bytes) { return static_cast<DWORD>(bytes.size()); };
  struct Case {
    const char* what;
    const std::string& bytes;
    DWORD cbData;
    HWND sender;
    long long answer;
    const char* payload;  // null: not delivered
  };
  const Case cases[] = {
      {"cbData 0", named, 0, own, 0, nullptr},
      // The name's zero byte lies right after cbData: only an unbounded search finds it.
      {"no zero byte inside cbData", named, nameOnly - 1, own, 0, nullptr},
      {"cbData shorter than the name", named, 10, own, 0, nullptr},
      {"empty name", emptyName, size(emptyName), own, 0, nullptr},
      {"name only", named, nameOnly, own, 1, ""},
      {"name and payload", named, all, own, 1, "{\"a\": 1}"},
      {"payload cut by cbData", named, nameOnly + 2, own, 1, "{\""},
      {"largest payload", largest, size(largest), own, 1, largest.c_str() + nameOnly},
      {"oversized payload", oversized, size(oversized), own, 0, nullptr},
      {"name too long", longName, size(longName), own, 0, nullptr},
      {"no sender window", named, all, nullptr, 0, nullptr},
      {"sender window gone", named, all, gone, 0, nullptr},
  };
  for (const Case& c : cases) {
    const int before = deliveries.Count();
    EXPECT_EQ(c.answer, SendCopyData(own, c.sender, c.bytes.data(), c.cbData)) << c.what;
    ASSERT_EQ(c.payload ? before + 1 : before, deliveries.Count()) << c.what;
    if (!c.payload) continue;
    const Delivery& d = deliveries.Last();
    EXPECT_EQ(name, d.name) << c.what;
    EXPECT_EQ(c.payload, d.payload) << c.what;
    EXPECT_EQ(!*c.payload, d.payloadNull) << c.what;
    EXPECT_EQ(GetCurrentProcessId(), d.senderPid) << c.what;
    EXPECT_EQ(GetWindowThreadProcessId(own, nullptr), d.thread) << "on the window thread";
  }
  // A name without a callback is taken from the window and dropped by the registry.
  const std::string unknown = Notification("NoPrefix" + name, "{}");
  EXPECT_EQ(1, SendCopyData(own, own, unknown.data(), static_cast<DWORD>(unknown.size())));
}

TEST_F(NotificationSystemManagerWinTest, ABroadcastReachesTheOwnProcess) {
  const std::string name = "com.Veridane.ZEL." + UniqueName("Own");
  Deliveries deliveries(name);
  const std::string payload = "{\"x\": 2}";
  EXPECT_EQ(2, NotificationSystemManagerWin::SendNotification("", nullptr, 0));
  EXPECT_EQ(2, Transport()->Broadcast(nullptr, nullptr, 0));
  EXPECT_EQ(0, NotificationSystemManagerWin::SendNotification(
                   name.c_str(), reinterpret_cast<const u8*>(payload.data()),
                   static_cast<u32>(payload.size())));
  ASSERT_EQ(1, deliveries.Count());
  EXPECT_EQ(payload, deliveries.Last().payload);
  EXPECT_EQ(GetCurrentProcessId(), deliveries.Last().senderPid);
  // A length without a payload sends the name alone.
  EXPECT_EQ(0, Transport()->Broadcast(name.c_str(), nullptr, 40));
  ASSERT_EQ(2, deliveries.Count());
  EXPECT_TRUE(deliveries.Last().payloadNull);
}

TEST_F(NotificationSystemManagerWinTest, WithoutAReceiverANotificationIsLoggedAndDropped) {
  const std::string name = "com.Veridane.ZEL." + UniqueName("NoReceiver");
  Deliveries deliveries(name);
  ASSERT_EQ(0, NotificationSystemManagerWin::Enable(true));
  {
    ScopedSeam<NotificationReceiver> none(&SetNotificationReceiver, nullptr);
    EXPECT_EQ(&PostNotification, none.Previous()) << "the registry installed itself";
    LogCapture log;
    const std::string bytes = Notification(name, "{}");
    EXPECT_EQ(1, SendCopyData(Transport()->GetOwnWindow(), Transport()->GetOwnWindow(),
                              bytes.data(), static_cast<DWORD>(bytes.size())));
    EXPECT_EQ(0, deliveries.Count());
    EXPECT_TRUE(log.Has("notification '" + name + "' dropped: no receiver"));
  }
  const std::string bytes = Notification(name, "{}");
  EXPECT_EQ(1, SendCopyData(Transport()->GetOwnWindow(), Transport()->GetOwnWindow(), bytes.data(),
                            static_cast<DWORD>(bytes.size())));
  EXPECT_EQ(1, deliveries.Count()) << "the receiver back in place";
}

TEST_F(NotificationSystemManagerWinTest, DisableStopsTheWindowAndARegistrationRestartsIt) {
  NotificationSystemManagerWin::Enable(true);
  HWND first = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(first));
  EXPECT_EQ(0, NotificationSystemManagerWin::Enable(false));
  EXPECT_FALSE(Transport()->IsThreadRunning());
  EXPECT_EQ(nullptr, Transport()->GetOwnWindow());
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(0, NotificationSystemManagerWin::Enable(false)) << "stopping twice";

  const std::string name = "com.Veridane.ZEL." + UniqueName("Again");
  Deliveries deliveries(name);  // registers
  EXPECT_TRUE(Transport()->IsThreadRunning());
  HWND second = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(second));
  NotificationSystemManagerWin::SendNotification(name.c_str(), nullptr, 0);
  EXPECT_EQ(1, deliveries.Count());
}

TEST_F(NotificationSystemManagerWinTest, ShutdownEndsTheThreadForGood) {
  const std::string name = "com.Veridane.ZEL." + UniqueName("Last");
  Deliveries deliveries(name);
  HWND window = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(window));
  NotificationSystemManagerWin::Shutdown();
  EXPECT_FALSE(Transport()->IsThreadRunning());
  EXPECT_FALSE(IsWindow(window));
  NotificationSystemManagerWin::Enable(true);
  Deliveries later("com.Veridane.ZEL." + UniqueName("Later"));
  EXPECT_FALSE(Transport()->IsThreadRunning());
  EXPECT_EQ(0, NotificationSystemManagerWin::SendNotification(name.c_str(), nullptr, 0));
  EXPECT_EQ(0, deliveries.Count());
}

// A notification from another thread of this process whose callback holds the window thread
// until Release.
class BusyWindow {
 public:
  BusyWindow() {
    const std::string name = "com.Veridane.ZEL." + UniqueName("Busy");
    NotificationSystemManager::GetInstance(kSingletonGetOrCreate)
        ->Register(name, CallbackHolder::FromStdFunction([this](u64) {
                     entered_ = true;
                     WaitFor([this] { return release_.load(); });
                     return 0;
                   }));
    own_ = Transport()->GetOwnWindow();
    bytes_ = Notification(name, "{}");
    sender_ = std::thread(
        [this] { SendCopyData(own_, own_, bytes_.data(), static_cast<DWORD>(bytes_.size())); });
    WaitFor([this] { return entered_.load(); });
  }
  ~BusyWindow() { Release(); }

  bool Entered() const { return entered_.load(); }
  HWND Window() const { return own_; }
  void Release() {
    release_ = true;
    if (sender_.joinable()) sender_.join();
  }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> release_{false};
  HWND own_ = nullptr;
  std::string bytes_;
  std::thread sender_;
};

TEST_F(NotificationSystemManagerWinTest, ShutdownWaitsForTheNotificationUnderWay) {
  BusyWindow busy;
  ASSERT_TRUE(busy.Entered());
  std::atomic<bool> returned{false};
  std::thread stopping([&] {
    NotificationSystemManagerWin::Shutdown();
    returned = true;
  });
  // Bounded on purpose: the shutdown may not return within this while.
  Sleep(100);
  EXPECT_FALSE(returned.load()) << "the handler still runs on the window thread";
  busy.Release();
  stopping.join();
  EXPECT_FALSE(Transport()->IsThreadRunning());
  EXPECT_FALSE(IsWindow(busy.Window()));
}

TEST_F(NotificationSystemManagerWinTest, UnderTheLoaderLockShutdownDoesNotWait) {
  BusyWindow busy;
  ASSERT_TRUE(busy.Entered());
  {
    LibraryDetachScope detaching;
    NotificationSystemManagerWin::Shutdown();
  }
  EXPECT_TRUE(Transport()->IsThreadRunning()) << "returned with the handler still running";
  busy.Release();
  // Told to end, it does so by itself once the handler is done.
  EXPECT_TRUE(WaitFor([&] { return !Transport()->IsThreadRunning(); }));
  EXPECT_FALSE(IsWindow(busy.Window()));
}

TEST_F(NotificationSystemManagerWinTest, AHandlerMayStopItsOwnWindow) {
  for (bool forGood : {false, true}) {
    const std::string name = "com.Veridane.ZEL." + UniqueName("StopSelf");
    NotificationSystemManager::GetInstance(kSingletonGetOrCreate)
        ->Register(name, CallbackHolder::FromStdFunction([forGood](u64) {
                     if (forGood) {
                       NotificationSystemManagerWin::Shutdown();
                     } else {
                       NotificationSystemManagerWin::Enable(false);
                     }
                     return 0;
                   }));
    ASSERT_TRUE(Transport()->IsThreadRunning()) << forGood;
    EXPECT_EQ(0, NotificationSystemManagerWin::SendNotification(name.c_str(), nullptr, 0));
    EXPECT_TRUE(WaitFor([&] { return !Transport()->IsThreadRunning(); })) << forGood;
  }
}

TEST_F(NotificationSystemManagerWinTest, ReleasingTheTransportDoesNotBringItBack) {
  const std::string name = "com.Veridane.ZEL." + UniqueName("Release");
  Deliveries deliveries(name);
  HWND window = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(window));
  NotificationSystemManagerWin::GetInstance(kSingletonRelease);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(nullptr, NotificationSystemManagerWin::GetInstance(kSingletonGetOnly));
}

TEST_F(NotificationSystemManagerWinTest, WhichWindowsArePeers) {
  NotificationSystemManagerWin::Enable(true);
  HWND own = Transport()->GetOwnWindow();
  ASSERT_TRUE(IsWindow(own));
  HINSTANCE exe = GetModuleHandleW(nullptr);
  // Windows of the right class made here have no transport behind them: they do not answer
  // the probe.
  struct Case {
    const char* what;
    const wchar_t* windowClass;
    const wchar_t* title;
    bool peer;
  };
  const Case cases[] = {
      {"right class and title, no answer", L"zelsdknotification", L"NotificationWindowHelper",
       false},
      {"right class, other title", L"zelsdknotification", L"Other", false},
      {"right class, no title", L"zelsdknotification", L"", false},
      {"other class, right title", L"STATIC", L"NotificationWindowHelper", false},
  };
  for (const Case& c : cases) {
    HWND window =
        CreateWindowExW(0, c.windowClass, c.title, 0, 0, 0, 0, 0, nullptr, nullptr, exe, nullptr);
    ASSERT_TRUE(window) << c.what;
    EXPECT_EQ(c.peer, Transport()->IsPeerWindow(window)) << c.what;
    Transport()->AddWindow(window, true);
    EXPECT_FALSE(InPeerSet(window)) << c.what;
    DestroyWindow(window);
  }
  EXPECT_FALSE(Transport()->IsPeerWindow(nullptr));

  PeerProcess peer = StartPeer(L"--linger=20000");
  HWND peerWindow = PeerOfProcess(peer.pid());
  ASSERT_NE(nullptr, peerWindow) << "the peer announced itself";
  EXPECT_TRUE(Transport()->IsPeerWindow(peerWindow));
  Transport()->AddWindow(peerWindow, false);
  EXPECT_FALSE(InPeerSet(peerWindow));
  Transport()->AddWindow(peerWindow, true);
  EXPECT_TRUE(InPeerSet(peerWindow));
}

TEST_F(NotificationSystemManagerWinTest, APeerStartedEarlierIsFoundAndOneThatLeavesIsDropped) {
  const std::string eventName = UniqueName("ZelPeerReady");
  ScopedKernelHandle named(CreateEventW(nullptr, TRUE, FALSE, Wide(eventName).c_str()));
  PeerProcess peer(L"zel_notification_peer.exe",
                   L"--ready=" + Wide(eventName) + L" --linger=20000");
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(named.Get(), 10000));
  NotificationSystemManagerWin::Enable(true);
  HWND peerWindow = PeerOfProcess(peer.pid());
  EXPECT_NE(nullptr, peerWindow) << "found when the window started";

  PeerProcess leaving = StartPeer(L"--linger=300");
  HWND leavingWindow = PeerOfProcess(leaving.pid());
  ASSERT_NE(nullptr, leavingWindow) << "announced itself";
  // It destroys its window at its end and says so.
  EXPECT_TRUE(WaitFor([&] { return !InPeerSet(leavingWindow); }));
  EXPECT_EQ(0, leaving.WaitForExit(10000));
}

TEST_F(NotificationSystemManagerWinTest, ADeadPeerIsDroppedAfterAFailedDelivery) {
  PeerProcess peer = StartPeer(L"--linger=30000");
  HWND peerWindow = PeerOfProcess(peer.pid());
  ASSERT_NE(nullptr, peerWindow);
  peer.End();  // no goodbye
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(peerWindow); }));
  EXPECT_TRUE(InPeerSet(peerWindow));
  const u64 checks = Transport()->GetPeerChecksForTesting();
  const std::string name = "com.Veridane.ZEL." + UniqueName("ToTheDead");
  Transport()->Broadcast(name.c_str(), nullptr, 0);
  ASSERT_TRUE(WaitFor([&] { return Transport()->GetPeerChecksForTesting() > checks; }));
  EXPECT_FALSE(InPeerSet(peerWindow));
}

TEST_F(NotificationSystemManagerWinTest, AHungPeerStaysAfterATimedOutDelivery) {
  NotificationTimeouts timeouts;
  timeouts.deliveryMs = 300;
  ScopedSeam<NotificationTimeouts> seam(&SetNotificationTimeoutsForTesting, timeouts);
  const std::string name = "com.Veridane.ZEL." + UniqueName("Hang");
  PeerProcess peer = StartPeer(L"--hang-on=" + Wide(name) + L" --linger=30000");
  HWND peerWindow = PeerOfProcess(peer.pid());
  ASSERT_NE(nullptr, peerWindow);
  const u64 checks = Transport()->GetPeerChecksForTesting();
  const ULONGLONG start = GetTickCount64();
  Transport()->Broadcast(name.c_str(), nullptr, 0);
  EXPECT_LT(GetTickCount64() - start, 5000u) << "the delivery wait is bounded";
  ASSERT_TRUE(WaitFor([&] { return Transport()->GetPeerChecksForTesting() > checks; }));
  EXPECT_TRUE(InPeerSet(peerWindow)) << "its process still runs";
  // A hung window is no peer for a transport that starts now: the probe is bounded too.
  timeouts.probeMs = 200;
  ScopedSeam<NotificationTimeouts> probe(&SetNotificationTimeoutsForTesting, timeouts);
  EXPECT_FALSE(Transport()->IsPeerWindow(peerWindow));
}

}  // namespace
}  // namespace zel::test
