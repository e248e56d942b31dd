#pragma once

#include <atomic>
#include <set>
#include <vector>

#include "foundation/ConditionEvent.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/StdThread.h"
#include "foundation/Types.h"
#include "foundation/WinTypes.h"

namespace zel {

// The waits of the window transport, in ms.
struct NotificationTimeouts {
  u32 readyMs = 1000;     // a start waits this long for the window to exist
  u32 stopMs = 5000;      // a stop waits this long for the thread to end
  u32 deliveryMs = 5000;  // each peer's delivery
  u32 probeMs = 1000;     // a candidate peer's answer to the probe
};

NotificationTimeouts GetNotificationTimeouts();
// Installs other waits and returns those in force before.
NotificationTimeouts SetNotificationTimeoutsForTesting(NotificationTimeouts timeouts);

// Where the window transport hands a received notification: the registry
// (NotificationSystemManager), which installs itself when it is made. Without one a received
// notification is logged and dropped.
using NotificationReceiver = int (*)(const char* name, const u8* payload, u32 length, u32 senderPid);
// Returns the receiver installed before; null uninstalls.
NotificationReceiver SetNotificationReceiver(NotificationReceiver receiver);

// The window transport of notifications: one hidden window per process, on the thread
// "ZELNotification", which knows the notification windows of other processes (its peers),
// delivers a notification to each of them by WM_COPYDATA and hands what it receives to the
// NotificationSystemManager.
class NotificationSystemManagerWin : public Singleton {
 public:
  static constexpr const wchar_t* kWindowClass = L"zelsdknotification";
  static constexpr const wchar_t* kWindowTitle = L"NotificationWindowHelper";
  static constexpr u32 kProbeMessage = 1351;
  // wParam: the sender's window; lParam 1 when it arrives, 0 when it leaves.
  static constexpr u32 kAnnounceMessage = 1352;
  // Posted to the own window only; wParam: the peer whose delivery failed.
  static constexpr u32 kCheckPeerMessage = 1353;
  // What a delivery may carry; anything longer is ignored by the receiver.
  static constexpr u32 kMaxNameBytes = 256;
  static constexpr u32 kMaxPayloadBytes = 64 * 1024;

  NotificationSystemManagerWin() = default;
  // Stops the window thread and waits for its end.
  ~NotificationSystemManagerWin() override;

  // Mode 0 gets or creates, 1 only gets.
  static NotificationSystemManagerWin* GetInstance(int mode);

  // On: starts the window thread of the instance (got or created) when it does not run. Off:
  // stops the thread of the existing instance. 0.
  static int Enable(bool on);
  // 2 for an empty name; else makes sure the window thread runs and broadcasts.
  static int SendNotification(const char* name, const u8* payload, u32 length);
  // The finalization's call: stops the window thread of the existing instance for good (no
  // later start on it) and returns only once the thread has ended. Call it before the
  // managers that notification handlers use are wound up, and without holding a lock of the
  // library (the handler under way may need it).
  static void Shutdown();

  // Start: starts the thread when it does not run and waits for the window at most readyMs.
  // Stop: ends the thread, waiting for it at most stopMs. 0 either way.
  int StartNotificationSystem(bool start);
  // Delivers the name, a zero byte and the payload to every peer window (the own included).
  // 2 for an empty name, else 0.
  int Broadcast(const char* name, const u8* payload, u32 length);
  // Adds a verified peer window (the own window without checks), or removes one (never the
  // own window). 1.
  int AddWindow(HWND window, bool add);
  // The window has the class and title of a notification window and answers the probe.
  bool IsPeerWindow(HWND window);

  bool IsThreadRunning() const { return thread_.IsRunning(false); }
  HWND GetOwnWindow() const { return window_.load(); }
  std::vector<HWND> GetPeerWindows() const;
  // How many checks of a failed peer the window has finished.
  u64 GetPeerChecksForTesting() const { return peerChecks_.load(); }

 private:
  static int ThreadEntry(u64 self, u64 argument);
  static i64 __stdcall WindowProcEntry(HWND window, u32 message, u64 wParam, i64 lParam);
  int WindowThreadProc();
  i64 WindowProc(HWND window, u32 message, u64 wParam, i64 lParam);
  i64 OnCopyData(HWND sender, const void* copyData);
  void OnCheckPeer(HWND peer);
  void DiscoverPeers();
  void AnnounceToPeers(bool arriving);
  // Waits for the thread; kInfinite waits until it has ended.
  void StopThread(u32 timeoutMs);
  bool OnWindowThread() const;

  std::atomic<HWND> window_{nullptr};
  StdThread thread_;
  std::set<HWND> peers_;
  mutable RecursiveMutex peersLock_;
  ConditionEvent ready_;
  // Serializes starts and stops.
  RecursiveMutex startLock_;
  std::atomic<u32> threadId_{0};
  std::atomic<bool> quit_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<u64> peerChecks_{0};
};

}  // namespace zel
