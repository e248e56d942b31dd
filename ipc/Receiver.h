#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/WeakListenerList.h"
#include "ipc/Channel.h"

namespace zel::ipc {

// One mutex for the whole process around every pipe poll and read of every receiver.
std::mutex& PipeReadMutex();

// The inbound half of a connected channel: a reader thread (the platform's Exec) queues parsed
// messages; a dispatcher thread hands them in batches to the listeners, in the order added.
class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  static constexpr i32 kDefaultBufferSize = 2099200;  // 2 MiB + 2 KiB
  static constexpr i32 kMinBufferSize = 262144;

  // handle: the pipe, borrowed (never closed here). bufferSize: the receive buffer; the
  // default holds the largest frame this library writes.
  Receiver(PipeHandle handle, std::string name, i32 bufferSize = kDefaultBufferSize);
  virtual ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Starts the reader, then the dispatcher; call once, after the listeners are added.
  virtual bool Init();
  virtual void Exec() = 0;
  virtual void Dispatch();
  virtual bool IsFinished() const { return finished_.load(); }

  void Push(std::vector<Message> messages);
  void AddReactor(std::weak_ptr<ReceiveReactor> reactor);
  void RemoveReactor(std::weak_ptr<ReceiveReactor> reactor);
  void Disconnected(u32 errorCode);
  void Finish();
  // Joins the reader and the dispatcher, except the thread that calls it.
  void Join();

  i32 BufferSize() const { return bufferSize_; }

 protected:
  i32 bufferSize_;
  PipeHandle handle_;
  std::string name_;
  std::atomic<bool> finished_{false};
  std::unique_ptr<char[]> buffer_;

 private:
  WeakListenerList<ReceiveReactor> listeners_;  // one delivery at a time
  std::vector<Message> inbound_;
  std::thread reader_;
  std::thread dispatcher_;
  std::mutex queueLock_;
  std::condition_variable queueSignal_;
};

}  // namespace zel::ipc
