/*
 * Holds a channel's current sender and receiver and carries messages between them and the
 * listeners. Outgoing messages reach the sender only while the channel is connected and not
 * finished; received batches enter through OnMessages, and a listener's answer leaves through
 * Send. The derived class stores the parts with InstallParts and sets connected_; at the end
 * Finish stops traffic, but joining the threads is left to the derived class.
 */
#include "ipc/ChannelImpl.h"

namespace zel::ipc {

ChannelImpl::ChannelImpl(std::string name, i32 role) : name_(std::move(name)), role_(role) {}

ChannelImpl::~ChannelImpl() = default;

std::shared_ptr<Sender> ChannelImpl::GetSender() {
  std::lock_guard<std::mutex> guard(partsLock_);
  return sender_;
}

std::shared_ptr<Receiver> ChannelImpl::GetReceiver() {
  std::lock_guard<std::mutex> guard(partsLock_);
  return receiver_;
}

bool ChannelImpl::InstallParts(std::shared_ptr<Sender> sender, std::shared_ptr<Receiver> receiver) {
  std::shared_ptr<Sender> oldSender;
  std::shared_ptr<Receiver> oldReceiver;
  {
    std::lock_guard<std::mutex> guard(partsLock_);
    // Tested before the members are touched, so a refused call leaves the current parts in place.
    if (finished_.load()) return false;
    oldSender = std::move(sender_);
    oldReceiver = std::move(receiver_);
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }
  // The replaced parts are finished and joined here, outside the lock: their threads keep
  // them alive, so letting go of them alone would not stop them.
  if (oldReceiver) {
    oldReceiver->Finish();
    oldReceiver->Join();
  }
  if (oldSender) {
    oldSender->Disconnected(0);
    oldSender->Join();
  }
  return true;
}

void ChannelImpl::MarkFinished() {
  {
    std::lock_guard<std::mutex> guard(partsLock_);
    finished_.store(true);
  }
  // Runs after partsLock_ is released: the mutex is not recursive, so an override that called
  // GetSender under it would deadlock.
  OnFinished();
}

bool ChannelImpl::Send(Message& message) {
  if (!connected_.load() || finished_.load()) return false;
  // The local reference keeps the sender alive during the call, even if InstallParts replaces it
  // meanwhile.
  std::shared_ptr<Sender> sender = GetSender();
  return sender && sender->Send(message);
}

bool ChannelImpl::SendAndWait(Message& request, Message& reply) {
  if (!connected_.load() || finished_.load()) return false;
  std::shared_ptr<Sender> sender = GetSender();
  return sender && sender->SendAndWait(request, reply);
}

i32 ChannelImpl::PendingCount() {
  std::shared_ptr<Sender> sender = GetSender();
  return sender ? sender->PendingCount() : 0;
}

i64 ChannelImpl::WrittenCount() {
  std::shared_ptr<Sender> sender = GetSender();
  return sender ? sender->WrittenCount() : 0;
}

void ChannelImpl::AddReactor(std::weak_ptr<ChannelReactor> reactor) {
  reactors_.Add(std::move(reactor));
}

void ChannelImpl::RemoveReactor(std::weak_ptr<ChannelReactor> reactor) {
  reactors_.Remove(reactor);
}

// The returned snapshot is dropped after ForEach has let go of its lock, so a listener's last
// reference does not die inside the walk.
template <typename Call>
void ChannelImpl::WalkReactors(Call call) {
  (void)reactors_.ForEach(call);
}

bool ChannelImpl::SetTimeout(i32 seconds) {
  IpcLog("Debug", "ChannelImpl::SetTimeout is called with " + std::to_string(seconds));
  if (seconds < 0) return false;
  // Zero becomes one second: ChannelWin makes 100 connection attempts per second of time-out, so 0
  // would mean no attempt.
  timeout_.store(seconds == 0 ? 1 : seconds);
  return true;
}

void ChannelImpl::SetLogger(IpcLogSink sink) { IpcSetLogger(std::move(sink)); }

void ChannelImpl::Connected() {
  IpcLog("Debug", "ChannelImpl::Connected: channel " + name_ + " connected.");
  WalkReactors([](ChannelReactor& reactor) { reactor.OnConnected(); });
}

void ChannelImpl::Disconnected(u32 errorCode) {
  IpcLog("Error", "ChannelImpl::Disconnected: channel " + name_ +
                      " broken. error_code: " + std::to_string(errorCode));
  WalkReactors([](ChannelReactor& reactor) { reactor.OnDisconnected(); });
}

void ChannelImpl::OnMessages(std::vector<Message>& batch) {
  if (finished_.load() || batch.empty()) return;
  for (const Message& message : batch) {
    i32 type = message.GetType();
    if (type == Message::kTypeReply) continue;  // the sender matches replies
    if (type != Message::kTypePlain && type != Message::kTypeRequest) {
      IpcLog("Warn", "unsupported messageType: " + LogExcerpt(message.ToString()));
      continue;
    }
    // Each listener gets its own empty reply, so two that answer one request send two replies with
    // the same id.
    WalkReactors([&](ChannelReactor& reactor) {
      Message reply;
      reactor.OnMessage(message, reply);
      if (reply.IsEmpty()) return;
      reply.SetType(Message::kTypeReply);
      reply.SetId(message.GetId());
      Send(reply);
    });
  }
}

void ChannelImpl::Finish() {
  // Comes first so that Send refuses new messages while the queue drains below.
  MarkFinished();
  std::shared_ptr<Receiver> receiver = GetReceiver();
  std::shared_ptr<Sender> sender = GetSender();
  if (receiver) receiver->Finish();
  if (sender) {
    i32 left = sender->WaitForQueue(drainMs_.load(), false);
    if (left > 0) {
      IpcLog("Warn", "Channel finish: " + std::to_string(left) +
                         " outbound message(s) still queued, channel_id: " + name_);
    }
    // Follows the wait, so that queued frames get up to drainMs_ (5000 ms by default) to go out
    // first.
    sender->Disconnected(0);
  }
}

}  // namespace zel::ipc
