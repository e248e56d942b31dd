#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Types.h"
#include "foundation/WinTypes.h"
#include "ipc/IpcLog.h"
#include "ipc/Message.h"

namespace zel::ipc {

// The platform handle of a channel's pipe.
using PipeHandle = HANDLE;
inline PipeHandle InvalidPipeHandle() {
  return reinterpret_cast<PipeHandle>(static_cast<std::intptr_t>(-1));
}

constexpr i32 kRoleServer = 0;
constexpr i32 kRoleClient = 1;

// A channel's listener; held weakly by the channel, owned elsewhere.
class ChannelReactor : public std::enable_shared_from_this<ChannelReactor> {
 public:
  virtual ~ChannelReactor() = default;
  virtual void OnConnected() = 0;
  virtual void OnDisconnected() = 0;
  // A non-empty reply is sent back as type 2 with the received message's id.
  virtual void OnMessage(const Message& received, Message& reply) = 0;
};

// What a receiver feeds: each batch of received messages, and the broken pipe.
class ReceiveReactor : public std::enable_shared_from_this<ReceiveReactor> {
 public:
  virtual ~ReceiveReactor() = default;
  virtual void OnMessages(std::vector<Message>& batch) = 0;
  virtual void Disconnected(u32 errorCode) = 0;
};

class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool SendAndWait(Message& request, Message& reply) = 0;
  virtual bool Send(Message& message) = 0;
  virtual i32 PendingCount() = 0;
  virtual void AddReactor(std::weak_ptr<ChannelReactor> reactor) = 0;
  virtual void RemoveReactor(std::weak_ptr<ChannelReactor> reactor) = 0;
  virtual bool Connect() = 0;
  virtual void Destroy() = 0;
  virtual bool SetTimeout(i32 seconds) = 0;
  virtual void SetLogger(IpcLogSink sink) = 0;
};

class ChannelFeatureController {
 public:
  virtual ~ChannelFeatureController() = default;
  virtual void SetFeature(bool on) = 0;
  virtual PipeHandle GetHandle() = 0;
};

}  // namespace zel::ipc
