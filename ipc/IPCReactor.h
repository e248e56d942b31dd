#pragma once

#include "ipc/Channel.h"
#include "ipc/IpcCallbacks.h"

namespace zel::ipc {

// Turns channel notifications into the plain callbacks of the flat interface.
class IPCReactor : public ChannelReactor {
 public:
  explicit IPCReactor(i32 channelId) : channelId_(channelId) {}
  void SetCallbacks(const IpcCallbacks& callbacks) { callbacks_ = callbacks; }
  i32 ChannelId() const { return channelId_; }

  void OnConnected() override;
  void OnDisconnected() override;
  void OnMessage(const Message& received, Message& reply) override;

 private:
  IpcCallbacks callbacks_{nullptr, nullptr, nullptr};
  i32 channelId_;
};

}  // namespace zel::ipc
