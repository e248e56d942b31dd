#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/WeakListenerList.h"
#include "ipc/Channel.h"
#include "ipc/SlimCondition.h"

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

  // Queues the messages and wakes the dispatcher.
  void Push(std::vector<Message> messages);
  void AddReactor(std::weak_ptr<ReceiveReactor> reactor);
  void RemoveReactor(std::weak_ptr<ReceiveReactor> reactor);
  void Disconnected(u32 errorCode);
  void Finish();
  // Joins the reader and the dispatcher, except the thread that calls it.
  void Join();

  i32 BufferSize() const { return bufferSize_; }

 protected:
  // Messages read while more are waiting are handed over together, at the latest this long
  // after the first of them was read: each wake-up of the dispatcher costs a thread switch.
  static constexpr std::chrono::milliseconds kMaxHoldTime{2};

  // Called once the finished flag is set, for the platform to end the reader's waits.
  virtual void OnFinished() {}
  // Queues messages without waking the dispatcher, for a reader that reads on at once; it
  // calls HandOver before it waits or when HeldTooLong says so. A dispatcher that is busy
  // takes them with its next batch anyway.
  void Hold(std::vector<Message> messages);
  // Wakes the dispatcher for the messages held.
  void HandOver();
  bool HeldTooLong();

  i32 bufferSize_;
  PipeHandle handle_;
  std::string name_;
  std::atomic<bool> finished_{false};
  std::unique_ptr<char[]> buffer_;

 private:
  WeakListenerList<ReceiveReactor> listeners_;  // one delivery at a time
  std::vector<Message> inbound_;
  std::size_t unannounced_ = 0;  // held messages the dispatcher was not woken for
  std::chrono::steady_clock::time_point firstHeld_;
  std::thread reader_;
  std::thread dispatcher_;
  SlimMutex queueLock_;
  SlimCondition queueSignal_;
};

}  // namespace zel::ipc
