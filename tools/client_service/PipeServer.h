#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceBehaviour.h"
#include "ServiceFiles.h"
#include "foundation/ScopedHandle.h"

namespace zelcs {

// "S-1-5-..." of the user this process runs as; empty when the token cannot be read.
std::string ProcessUserSidString();

// The server end of the service's pipe: a listen thread that hands each client that passes
// the identity check to a session thread of its own.
class PipeServer {
 public:
  // stopEvent is borrowed: set by the owner to end every thread of the server.
  PipeServer(ServiceBehaviour& behaviour, LineLog& log, HANDLE stopEvent);
  ~PipeServer();

  // Creates the first pipe instance (so that a taken name fails here) and starts listening.
  bool Start(const std::string& pipeName);
  void Join();

 private:
  zel::ScopedFileHandle CreateInstance(bool first);
  void ListenLoop(zel::ScopedFileHandle firstInstance);
  void Serve(zel::ScopedFileHandle pipe, int connection);
  bool ClientIsTrusted(HANDLE pipe);
  bool WriteFrame(HANDLE pipe, HANDLE writeEvent, const Frame& frame);

  ServiceBehaviour& behaviour_;
  LineLog& log_;
  HANDLE stopEvent_;  // borrowed
  std::string pipeName_;
  std::string sddl_;
  std::thread listener_;
  std::mutex sessionsLock_;
  std::vector<std::thread> sessions_;
};

}  // namespace zelcs
