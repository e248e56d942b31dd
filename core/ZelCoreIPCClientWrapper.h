#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// The event channel "zel_sdk_ipc_channel" to the client service, as the event manager uses
// it. Until the channel library is wired in, the channel never connects: every send fails and
// the events go to their files.
class ZelCoreIPCClientWrapper {
 public:
  static constexpr const char* kChannelName = "zel_sdk_ipc_channel";

  ZelCoreIPCClientWrapper() = default;
  virtual ~ZelCoreIPCClientWrapper();
  ZelCoreIPCClientWrapper(const ZelCoreIPCClientWrapper&) = delete;
  ZelCoreIPCClientWrapper& operator=(const ZelCoreIPCClientWrapper&) = delete;

  // Creates the channel when needed and connects; true when connected.
  bool Connect();
  bool IsConnected() const;
  // Sends text; with expectedReply waits for the peer to send that text back.
  bool Send(const std::string& text, const std::string* expectedReply);
  // Messages accepted by the channel and not yet written.
  int PendingCount() const;
  // 1 when there was no channel.
  int DestroyChannel();
};

}  // namespace zel
