#include "ipc/Receiver.h"

#include <new>

#include "foundation/Guard.h"

namespace zel::ipc {

std::mutex& PipeReadMutex() {
  static std::mutex mutex;
  return mutex;
}

Receiver::Receiver(PipeHandle handle, std::string name, i32 bufferSize)
    : bufferSize_(bufferSize), handle_(handle), name_(std::move(name)) {
  const i32 wanted = bufferSize_;
  for (;;) {
    buffer_.reset(new (std::nothrow) char[static_cast<std::size_t>(bufferSize_)]);
    if (buffer_) break;
    if (bufferSize_ / 2 < kMinBufferSize) break;
    bufferSize_ /= 2;
  }
  if (buffer_) {
    if (bufferSize_ < wanted) {
      IpcLog("Info", "allocated receiver buffer size:" + std::to_string(bufferSize_));
    }
    return;
  }
  IpcLog("Fatal", "failed to allocate receiver buffer");
  bufferSize_ = wanted;
  buffer_.reset(new char[static_cast<std::size_t>(bufferSize_)]);
}

Receiver::~Receiver() {
  Finish();
  Join();
  // Only reachable on one of the receiver's own threads, as it ends (it held the last
  // reference): nothing of the receiver is used after this.
  if (reader_.joinable()) reader_.detach();
  if (dispatcher_.joinable()) dispatcher_.detach();
}

bool Receiver::Init() {
  // Each thread keeps a shared receiver alive until it has returned, so an owner letting go on
  // one of them never frees what that thread is still running.
  std::shared_ptr<Receiver> self = weak_from_this().lock();
  try {
    reader_ = std::thread([this, self] {
      RunGuardedReporting("Receiver::Exec", IpcGuardReport{}, [this] { Exec(); });
    });
    dispatcher_ = std::thread([this, self] {
      RunGuardedReporting("Receiver::Dispatch", IpcGuardReport{}, [this] { Dispatch(); });
    });
  } catch (const std::exception& e) {
    IpcLog("Fatal", std::string("Receiver::Init: exception captured:") + e.what());
    return false;
  }
  return true;
}

void Receiver::Push(std::vector<Message> messages) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    for (Message& message : messages) inbound_.push_back(std::move(message));
  }
  queueSignal_.notify_all();
}

void Receiver::Dispatch() {
  for (;;) {
    if (finished_.load()) return;
    std::vector<Message> batch;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      queueSignal_.wait(lock, [&] { return finished_.load() || !inbound_.empty(); });
      if (finished_.load()) return;  // what is still queued is not delivered
      batch.swap(inbound_);
    }
    // Let go of after the lock: the last reference to a channel may be one of these, and its
    // teardown joins this receiver's other thread.
    WeakListenerList<ReceiveReactor>::Held held = listeners_.ForEach([&](ReceiveReactor& listener) {
      // One listener that throws must not end delivery to the others or to later batches.
      RunGuardedReporting("Receiver::Dispatch", IpcGuardReport{},
                          [&] { listener.OnMessages(batch); });
    });
  }
}

void Receiver::AddReactor(std::weak_ptr<ReceiveReactor> reactor) {
  listeners_.Add(std::move(reactor));
}

void Receiver::RemoveReactor(std::weak_ptr<ReceiveReactor> reactor) {
  listeners_.Remove(reactor);
}

void Receiver::Disconnected(u32 errorCode) {
  // Let go of after the lock, as in Dispatch.
  WeakListenerList<ReceiveReactor>::Held held;
  RunGuardedReporting("Receiver::Disconnected", IpcGuardReport{}, [&] {
    held = listeners_.ForEach([&](ReceiveReactor& listener) {
      RunGuardedReporting("Receiver::Disconnected", IpcGuardReport{},
                          [&] { listener.Disconnected(errorCode); });
    });
  });
}

void Receiver::Finish() {
  {
    // Under the queue lock: a dispatcher that has just found the flag clear is already
    // waiting when the wake-up comes.
    std::lock_guard<std::mutex> guard(queueLock_);
    finished_.store(true);
  }
  queueSignal_.notify_all();
}

void Receiver::Join() {
  const std::thread::id self = std::this_thread::get_id();
  try {
    if (reader_.joinable() && reader_.get_id() != self) reader_.join();
    if (dispatcher_.joinable() && dispatcher_.get_id() != self) dispatcher_.join();
  } catch (const std::exception& e) {
    IpcLog("Fatal", std::string("Receiver::Join: exception captured:") + e.what() +
                        ", channel_id: " + name_);
  }
}

}  // namespace zel::ipc
