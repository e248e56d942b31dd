#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ScopedHandle.h"
#include "ipc/ChannelImpl.h"

namespace zel::ipc {

// A channel over a named pipe. A server creates the pipe and waits on its listen thread for one
// client; a client opens the pipe, retrying for its time-out. Both check who is at the other
// end before they connect.
class ChannelWin : public ChannelImpl {
 public:
  static constexpr u32 kListenWaitMs = 1000;
  static constexpr u32 kClientRetryPauseMs = 10;

  static std::shared_ptr<ChannelWin> Create(std::string name, i32 role);
  ChannelWin(std::string name, i32 role);
  ~ChannelWin() override;

  bool Connect() override;
  void Destroy() override;
  std::string GetPipeName() override;
  bool EstablishClientConnection() override;
  bool EstablishServerConnection() override;
  bool Listen() override;
  // The pipe, still owned by the channel; the invalid handle value while there is none.
  PipeHandle GetHandle() override;
  // Wires a new receiver and sender to the connected pipe and tells the listeners.
  void Connected();

  // The listen thread's wait slice (it looks at the finished flag after each); tests shorten it.
  void SetListenWaitMs(u32 ms) { listenWaitMs_.store(ms); }

 private:
  // Destroy's steps after its first log line, also run by the destructor; there the channel
  // can no longer be named by a reference and its entries in the receiver have expired.
  void TearDown(bool inDestructor);
  void JoinListenThread(bool inDestructor);
  std::string PipeSid();
  bool CheckPeerOrDrop(bool peerIsServer, const char* where);
  // One wait of the listen thread for a client to connect to the pipe; false when none came
  // (the wait failed or the channel finished).
  bool WaitForClient(HANDLE pipe, HANDLE event, const std::string& name);
  void ClosePipe();

  ScopedFileHandle pipe_;
  std::thread listen_;
  std::mutex connectLock_;
  std::atomic<u32> listenWaitMs_{kListenWaitMs};
};

}  // namespace zel::ipc
