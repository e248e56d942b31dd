#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/delivery/IpcChannelEvents.h"
#include "core/delivery/IpcChannelRoute.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"

namespace zel {

// One channel of the IPC library, addressed by its id through the library's flat interface:
// created on first use, connected and rebuilt after a disconnect, torn down without blocking
// while the process ends. Every message the channel accepts is kept until the IPC library
// reports it written; what is still unwritten when the channel goes is handed back to the
// owner (SetUndeliveredHandler) instead of being dropped with the channel's queue.
// Connect, sends and DestroyChannel come from one thread (the task worker); the IPC library's
// callbacks come from its threads.
class ZelIPCChannel : public IpcChannelEvents {
 public:
  static constexpr const char* kChannelName = "zel_sdk_ipc_channel";
  // This class's roles; the IPC library numbers them the other way round (1 client, 0 server).
  static constexpr i32 kRoleClient = 0;
  static constexpr i32 kRoleServer = 1;
  static constexpr i32 kConnectTimeoutSeconds = 3;
  static constexpr i64 kReplyWaitMs = 3000;
  static constexpr i64 kDestroyWaitMs = 3000;
  // How long a channel that goes waits for the callbacks in progress on it.
  static constexpr i64 kCallbackDrainMs = 1000;
  // A message unwritten for this long means the peer does not read: further sends are
  // refused (their events go to files) instead of piling up behind it.
  static constexpr i64 kStalledWriteMs = 3000;

  using UndeliveredHandler = std::function<void(const std::string& text)>;

  ZelIPCChannel(i32 role, std::string name);
  // DestroyChannel, or only a warning while the process is ending (see Release).
  virtual ~ZelIPCChannel();
  ZelIPCChannel(const ZelIPCChannel&) = delete;
  ZelIPCChannel& operator=(const ZelIPCChannel&) = delete;

  // Creates the channel once; true when a channel exists. A failed creation is not repeated
  // until DestroyChannel runs.
  bool CreateChannel();
  // Rebuilds a channel whose peer went away, creates one when needed, and connects.
  bool Connect();
  // Waits up to 3000 ms for what is queued to be written, then tears the channel down and
  // hands back what was not written. 1 when there was no channel, else whether the IPC
  // library removed it.
  int DestroyChannel(i64 waitMs = kDestroyWaitMs);
  // The destructor's work for an owner that needs it done while it is still whole.
  void Release();

  // Messages accepted and not yet written; 0 once the peer has gone or stopped reading
  // (IsStalled): nothing more gets written then, and they come back when the channel is
  // rebuilt or torn down.
  int PendingCount();
  bool IsConnected() const { return connected_.load(); }
  // A channel exists: its creation succeeded.
  bool IsValid() const { return created_.load(); }
  i32 Id() const { return id_.load(); }
  i32 Role() const { return role_; }
  const std::string& Name() const { return name_; }
  const char* RoleName() const;

  // Receives, on the thread that destroys the channel and in the order they were sent, the
  // texts of sent messages that were not written. Set before the first send.
  void SetUndeliveredHandler(UndeliveredHandler handler);

  // Entry points of the IPC library's callbacks (ZelIPCWrapperCallbacks.h).
  void HandleConnected() override;
  void HandleDisconnected() override;
  void HandleMessage(const char* text, i32 id) override;

 protected:
  virtual void OnConnect() {}
  virtual void OnDisconnect() {}
  // A non-empty reply is sent back as a message of its own.
  virtual void OnNewMessage(std::string& reply, const std::string& text, i32 id) {}

  // IpcSend, the message kept until it is known written. With takeBack set, a message that
  // is never written goes to the undelivered handler. 0 when the channel refused it, else the
  // message's serial number for ForgetMessage.
  u64 SendMessage(const std::string& text, bool takeBack);
  // The sender has dealt with the message itself (the event went to its file): it is no
  // longer handed back.
  void ForgetMessage(u64 serial);
  // The oldest message not yet written was accepted kStalledWriteMs ago or earlier.
  bool IsStalled();

  // The reply slot: one expected text at a time. Arm gives false with the held text when one
  // is armed already.
  bool ArmReply(const std::string& expected, std::string& held);
  // Clears the slot when it still holds expected.
  void DisarmReply(const std::string& expected);
  bool IsReplyArmed() const { return replyArmed_.load(); }

 private:
  struct Outgoing {
    u64 serial;
    bool takeBack;
    u64 acceptedMs;
    std::string text;
  };

  // Drops from the front what the IPC library reports written. Under outgoingLock_.
  void TrimWrittenLocked();
  bool StalledLocked() const;
  // The texts to hand back, taken out; the record is empty afterwards.
  std::vector<std::string> TakeUnwritten();
  // The incoming text clears an armed reply that it equals; true when it did.
  bool ConsumeExpectedReply(const std::string& text);
  void SendReply(const std::string& reply);

  const i32 role_;
  const std::string name_;
  std::atomic<i32> id_{-1};
  std::atomic<bool> created_{false};
  void* callbacksHandle_ = nullptr;  // the IPC library's listener, owned by it
  IpcChannelRoute* route_ = nullptr;  // this channel's way in from the callbacks, the manager's
  std::atomic<bool> connected_{false};
  std::atomic<bool> disconnected_{false};

  std::atomic<bool> replyArmed_{false};
  std::string expectedReply_;
  RecursiveMutex replyLock_;  // guards expectedReply_ and the arming

  std::mutex outgoingLock_;  // held across IpcSend, so the record is in the queue's order
  std::deque<Outgoing> outgoing_;
  i64 confirmedWritten_ = 0;  // of this connection's messages, known written and dropped
  u64 nextSerial_ = 1;
  UndeliveredHandler undelivered_;
};

}  // namespace zel
