#pragma once

#include "foundation/Types.h"

namespace zel {

// What the IPC library's callbacks (ZelIPCWrapperCallbacks.h) tell a channel object of this
// library, found by its id through ZelIPCWrapperManager. ZelIPCChannel is the one kind.
class IpcChannelEvents {
 public:
  virtual void HandleConnected() = 0;
  virtual void HandleDisconnected() = 0;
  virtual void HandleMessage(const char* text, i32 id) = 0;

 protected:
  ~IpcChannelEvents() = default;
};

}  // namespace zel
