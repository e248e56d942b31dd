#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Channel.h"
#include "ipc/SlimCondition.h"

namespace zel::ipc {

// The outbound half of a connected channel: a FIFO of messages with a per-payload limit and a
// brake on fast producers, waiting for the queue to drain, and request/reply matching by id.
// The writer thread that empties the queue is the platform's (SenderWin).
class Sender : public ReceiveReactor {
 public:
  static constexpr std::size_t kMaxPayloadBytes = 2097152;
  static constexpr i32 kBrakeQueued = 8;
  static constexpr i64 kBrakeWaitMs = 100;
  static constexpr i64 kWriterIdleWaitMs = 250;
  static constexpr i64 kMaxQueueWaitMs = 60000;
  static constexpr i64 kDefaultQueueWaitMs = 10000;

  // handle: the pipe, borrowed (never closed here). name: the channel name for log lines.
  Sender(PipeHandle handle, std::string name);
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Collects the replies of pending requests out of a received batch.
  void OnMessages(std::vector<Message>& batch) override;
  // Marks the sender finished and wakes every waiter (the error code is not used).
  void Disconnected(u32 errorCode) override;

  virtual bool Init() = 0;
  // Sends the request as type 1 and blocks until the message carrying its id arrives; false
  // when it cannot be queued or the sender finishes first.
  virtual bool SendAndWait(Message& request, Message& reply);
  // Queues a copy; false for an empty or too large payload or a finished sender.
  virtual bool Send(Message& message);
  // Messages queued and not yet taken by the writer.
  virtual i32 PendingCount();
  // Waits until the queue is empty and, with inFlight, no write is under way, in pauses of 10
  // ms (100 ms from a time-out of 1000 ms up) that end as the queue drains; returns the
  // number still queued. timeoutMs <= 0 means 10000, at most 60000; the time is measured on
  // foundation's clock and on the steady clock, and the first to pass it ends the wait.
  virtual i32 WaitForQueue(i64 timeoutMs, bool inFlight);
  virtual void Join() = 0;
  virtual void Exec() = 0;
  virtual bool IsFinished() const { return finished_.load(); }
  virtual void Sleep(u32 ms) = 0;

  // Replies received and not yet collected by a waiter.
  i32 HeldReplyCount();

  // Frames written completely, counted from the first one while every write succeeded: after
  // a failed write nothing more counts, so the first WrittenCount messages sent are exactly
  // those known to be written.
  i64 WrittenCount() const { return written_.load(); }

 protected:
  enum class Take { kMessage, kIdle, kFinished };
  // The writer's wait for work: up to kWriterIdleWaitMs on the steady clock (not at all
  // without wait). On kMessage the front message has left the queue, its frame is built and
  // writing is set.
  Take TakeNext(std::string& frame, bool& emptyPayload, bool wait = true);
  // The writer is done with the message TakeNext gave it; wakes waiters for the write in flight.
  void EndWrite();
  void MarkFinished();
  // One pause of WaitForQueue, at most ms long. This one sleeps (Sleep); a sender with a
  // writer thread ends it as soon as the queue has drained (WaitDrained).
  virtual void PauseForQueue(u32 ms, bool inFlight);
  // Waits up to ms on the steady clock until the queue is empty (and, with inFlight, no write
  // is under way) or the sender finishes.
  void WaitDrained(u32 ms, bool inFlight);
  // Called once the finished flag is set, for the platform to end its own waits.
  virtual void OnFinished() {}
  // The writer's account of one frame: true when it was written completely.
  void CountWrite(bool written);

  PipeHandle handle_;
  std::string name_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> writing_{false};

 private:
  std::atomic<i64> written_{0};
  std::atomic<bool> writeFailed_{false};

  void RemovePending(const std::string& id);
  bool HasReply(const std::string& id) const;

  std::deque<Message> queue_;
  std::list<Message> pending_;
  std::list<Message> replies_;
  bool Drained(bool inFlight) const { return queue_.empty() && (!inFlight || !writing_.load()); }

  SlimMutex queueLock_;  // before replyLock_ when both are held
  SlimMutex replyLock_;
  SlimCondition queueSignal_;
  SlimCondition replySignal_;
  // Raised (with the queue lock) when the queue empties, a write ends or the sender finishes,
  // while someone waits for it.
  SlimCondition drainSignal_;
  i32 drainWaiters_ = 0;  // guarded by queueLock_
};

}  // namespace zel::ipc
