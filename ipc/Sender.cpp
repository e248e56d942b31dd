/*
 * Keeps the outbound queue and matches replies to blocked requests, leaving the writing itself to
 * a platform writer thread. Send appends to the queue, TakeNext hands the front message to the
 * writer as a built frame, and EndWrite tells that the writing has ended. SendAndWait registers
 * its request in a second list, sends it, then sleeps until OnMessages files a reply with the same
 * id. One lock guards the queue and the pending requests, another the replies; where both are
 * needed, the queue lock comes first. Finishing is final and wakes each kind of waiter.
 */
#include "ipc/Sender.h"

#include <algorithm>
#include <chrono>

#include "foundation/Clock.h"

namespace zel::ipc {

Sender::Sender(PipeHandle handle, std::string name) : handle_(handle), name_(std::move(name)) {}

// In a base destructor the virtual OnFinished resolves to the empty one here, so a derived class
// must call MarkFinished in its own destructor to end its platform waits.
Sender::~Sender() { MarkFinished(); }

void Sender::MarkFinished() {
  {
    // Set under both locks so no waiter can test the flag and then miss the wake-up.
    std::lock_guard<SlimMutex> queueGuard(queueLock_);
    std::lock_guard<SlimMutex> replyGuard(replyLock_);
    finished_.store(true);
  }
  queueSignal_.notify_all();
  replySignal_.notify_all();
  drainSignal_.notify_all();
  OnFinished();
}

void Sender::Disconnected(u32 /*errorCode*/) { MarkFinished(); }

void Sender::CountWrite(bool written) {
  if (!written) writeFailed_.store(true);
  // Results true, false, true leave the count at 1: the failure flag is never cleared.
  if (written && !writeFailed_.load()) written_.fetch_add(1);
}

bool Sender::Send(Message& message) {
  if (message.Content().size() > kMaxPayloadBytes) return false;
  // The writer never writes an empty payload; refusing it here tells the caller.
  if (message.IsEmpty()) return false;
  {
    std::lock_guard<SlimMutex> guard(queueLock_);
    // Tested under the lock that MarkFinished holds while setting the flag, so nothing joins the
    // queue after the finish.
    if (finished_.load()) return false;
    queue_.push_back(message);
  }
  queueSignal_.notify_all();
  // With 9 messages queued the producer pauses for about 100 ms at most; the message is already
  // accepted, so the result stays true even if the queue is still long.
  if (PendingCount() > kBrakeQueued) WaitForQueue(kBrakeWaitMs, false);
  return true;
}

i32 Sender::PendingCount() {
  std::lock_guard<SlimMutex> guard(queueLock_);
  return static_cast<i32>(queue_.size());
}

i32 Sender::WaitForQueue(i64 timeoutMs, bool inFlight) {
  i64 limit = std::min(timeoutMs, kMaxQueueWaitMs);
  if (limit <= 0) limit = kDefaultQueueWaitMs;
  u32 interval = limit < 1000 ? 10 : 100;
  Clock& clock = GetClock();
  u64 start = clock.TickMs();
  // The steady clock bounds the wait too: pauses that wait on the drain signal take real
  // time, which a test's clock does not see pass.
  auto steadyEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  for (;;) {
    // The queue is looked at before the flag: TakeNext sets writing_ in the same locked step that
    // removes the message, so a message just taken is not missed.
    if (PendingCount() <= 0 && (!inFlight || !writing_.load())) break;
    PauseForQueue(interval, inFlight);
    if (clock.TickMs() - start > static_cast<u64>(limit)) break;
    if (std::chrono::steady_clock::now() > steadyEnd) break;
  }
  return PendingCount();
}

void Sender::PauseForQueue(u32 ms, bool /*inFlight*/) { Sleep(ms); }

void Sender::WaitDrained(u32 ms, bool inFlight) {
  std::unique_lock<SlimMutex> lock(queueLock_);
  ++drainWaiters_;
  drainSignal_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return finished_.load() || Drained(inFlight); });
  --drainWaiters_;
}

void Sender::EndWrite() {
  bool wake;
  {
    std::lock_guard<SlimMutex> guard(queueLock_);
    writing_.store(false);
    wake = drainWaiters_ > 0;
  }
  if (wake) drainSignal_.notify_all();
}

i32 Sender::HeldReplyCount() {
  std::lock_guard<SlimMutex> guard(replyLock_);
  return static_cast<i32>(replies_.size());
}

bool Sender::HasReply(const std::string& id) const {
  // Takes no lock itself: the caller must hold replyLock_, as the wait in SendAndWait does.
  return std::any_of(replies_.begin(), replies_.end(),
                     [&](const Message& m) { return m.GetId() == id; });
}

void Sender::RemovePending(const std::string& id) {
  std::lock_guard<SlimMutex> guard(queueLock_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const Message& m) { return m.GetId() == id; });
  if (it != pending_.end()) pending_.erase(it);
}

bool Sender::SendAndWait(Message& request, Message& reply) {
  if (request.Content().size() > kMaxPayloadBytes || finished_.load()) return false;
  request.SetType(Message::kTypeRequest);
  const std::string id = request.GetId();
  {
    std::lock_guard<SlimMutex> guard(queueLock_);
    // Registered before sending, since OnMessages drops replies whose id is not pending and a fast
    // peer could answer before Send returns.
    pending_.push_back(request);
  }
  if (!Send(request)) {
    RemovePending(id);
    return false;
  }
  bool answered = false;
  {
    std::unique_lock<SlimMutex> lock(replyLock_);
    replySignal_.wait(lock, [&] { return finished_.load() || HasReply(id); });
    auto it = std::find_if(replies_.begin(), replies_.end(),
                           [&](const Message& m) { return m.GetId() == id; });
    // A reply that has arrived is returned even if the sender finished meanwhile.
    if (it != replies_.end()) {
      reply = *it;
      answered = true;
    }
  }
  // No longer pending: later replies with this id are not kept, and any extra ones that came
  // in the same batch are dropped so they cannot pile up.
  RemovePending(id);
  {
    std::lock_guard<SlimMutex> guard(replyLock_);
    replies_.remove_if([&](const Message& m) { return m.GetId() == id; });
  }
  return answered;
}

void Sender::OnMessages(std::vector<Message>& batch) {
  bool taken = false;
  {
    // Held over the whole batch, so once RemovePending has run no further reply with that id can
    // be added, and the clean-up in SendAndWait is complete.
    std::lock_guard<SlimMutex> queueGuard(queueLock_);
    for (const Message& message : batch) {
      const std::string id = message.GetId();
      bool isPending = std::any_of(pending_.begin(), pending_.end(),
                                   [&](const Message& m) { return m.GetId() == id; });
      if (!isPending) continue;
      std::lock_guard<SlimMutex> replyGuard(replyLock_);
      replies_.push_back(message);
      taken = true;
    }
  }
  if (taken) replySignal_.notify_all();
}

Sender::Take Sender::TakeNext(std::string& frame, bool& emptyPayload, bool wait) {
  std::unique_lock<SlimMutex> lock(queueLock_);
  if (queue_.empty() && wait) {
    queueSignal_.wait_for(lock, std::chrono::milliseconds(kWriterIdleWaitMs),
                          [&] { return finished_.load() || !queue_.empty(); });
  }
  // The finish takes precedence over queued messages, which then stay unsent.
  if (finished_.load()) return Take::kFinished;
  if (queue_.empty()) return Take::kIdle;
  queue_.front().WriteFrame(frame);
  emptyPayload = queue_.front().IsEmpty();
  queue_.pop_front();
  writing_.store(true);
  bool wake = queue_.empty() && drainWaiters_ > 0;
  lock.unlock();
  // A producer held by the brake goes on as soon as the queue is empty.
  if (wake) drainSignal_.notify_all();
  return Take::kMessage;
}

}  // namespace zel::ipc
