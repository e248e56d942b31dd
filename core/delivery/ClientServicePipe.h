#pragma once

#include <functional>
#include <string>

#include "core/delivery/EventTransport.h"
#include "core/delivery/ZelCoreIPCClientWrapper.h"
#include "foundation/Stopwatch.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// The pipe to the client service as a transport: makes sure a client service runs (launching
// one at most once a minute unless forced), connects the event channel and sends the event.
// Used on the worker; the channel's own threads hand back what was sent but never written.
class ClientServicePipe : public EventTransport {
 public:
  static constexpr i64 kLaunchThrottleMs = 60000;
  // Deliver's answer when the event was not sent.
  static constexpr i32 kNotSent = 1;

  // centralFolder gives the event folder handed to a launched client service ("-f").
  explicit ClientServicePipe(std::function<FilePath()> centralFolder);

  // Launches and connects as needed, then sends: 0 sent, kNotSent otherwise.
  i32 Deliver(JsonValue& event, const std::string& text) override;

  // Makes sure a client service runs: 0 running or started, 4 no trusted executable or none
  // that started, 5 throttled. A failed start counts as the minute's attempt.
  i32 LaunchClientService(bool force);
  bool IsClientServiceRunning();
  // False at once when the channel is not connected.
  bool Send(const std::string& text, const std::string* expectedReply);

  ZelCoreIPCClientWrapper& Channel() { return channel_; }

 private:
  std::function<FilePath()> centralFolder_;
  i64 clientServicePid_ = 0;
  FilePath clientServicePath_;
  Stopwatch launchThrottle_{kLaunchThrottleMs, 0, true};
  ZelCoreIPCClientWrapper channel_;
};

}  // namespace zel
