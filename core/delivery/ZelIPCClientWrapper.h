#pragma once

#include <string>

#include "core/delivery/ZelIPCChannel.h"

namespace zel {

// The client end of a channel, which sends and may wait for the peer to echo one text.
class ZelIPCClientWrapper : public ZelIPCChannel {
 public:
  explicit ZelIPCClientWrapper(std::string name = kChannelName)
      : ZelIPCChannel(kRoleClient, std::move(name)) {}

  // Connects first. With expectedReply (not empty) waits up to 3000 ms for the peer to send
  // exactly that text back; only one reply is awaited at a time, a second send does not wait.
  // True when the channel accepted the text (and the reply came); false at once while the peer
  // does not read (IsStalled). A message accepted but never written comes back through the
  // undelivered handler, unless this call answered false.
  bool Send(const std::string& text, const std::string* expectedReply);
};

}  // namespace zel
