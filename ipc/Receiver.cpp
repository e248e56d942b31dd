#include "ipc/Receiver.h"

#include <new>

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
  // Only reachable when the last owner let go on one of the receiver's own threads.
  if (reader_.joinable()) reader_.detach();
  if (dispatcher_.joinable()) dispatcher_.detach();
}

bool Receiver::Init() {
  try {
    reader_ = std::thread([this] {
      try {
        Exec();
      } catch (const std::exception& e) {
        IpcLog("Fatal", std::string("Receiver::Exec: exception captured:") + e.what());
      } catch (...) {
        IpcLog("Fatal", "Receiver::Exec: unknown exception captured");
      }
    });
    dispatcher_ = std::thread([this] {
      try {
        Dispatch();
      } catch (const std::exception& e) {
        IpcLog("Fatal", std::string("Receiver::Dispatch: exception captured:") + e.what());
      } catch (...) {
        IpcLog("Fatal", "Receiver::Dispatch: unknown exception captured");
      }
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
    {
      std::lock_guard<std::mutex> guard(listenerLock_);
      for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (auto listener = it->lock()) {
          listener->OnMessages(batch);
          ++it;
        } else {
          it = listeners_.erase(it);
        }
      }
    }
  }
}

void Receiver::AddReactor(std::weak_ptr<ReceiveReactor> reactor) {
  if (reactor.expired()) return;
  std::lock_guard<std::mutex> guard(listenerLock_);
  listeners_.push_back(std::move(reactor));
}

void Receiver::RemoveReactor(std::weak_ptr<ReceiveReactor> reactor) {
  auto target = reactor.lock();
  if (!target) return;
  std::lock_guard<std::mutex> guard(listenerLock_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->lock() == target) {
      listeners_.erase(it);
      return;
    }
  }
}

void Receiver::Disconnected(u32 errorCode) {
  try {
    std::lock_guard<std::mutex> guard(listenerLock_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (auto listener = it->lock()) {
        listener->Disconnected(errorCode);
        ++it;
      } else {
        it = listeners_.erase(it);
      }
    }
  } catch (const std::exception& e) {
    IpcLog("Fatal", std::string("Receiver::Disconnected: exception captured:") + e.what());
  } catch (...) {
    IpcLog("Fatal", "Receiver::Disconnected: unknown exception captured");
  }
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
  try {
    if (reader_.joinable()) reader_.join();
    if (dispatcher_.joinable()) dispatcher_.join();
  } catch (const std::exception& e) {
    IpcLog("Fatal", std::string("Receiver::Join: exception captured:") + e.what() +
                        ", channel_id: " + name_);
  }
}

}  // namespace zel::ipc
