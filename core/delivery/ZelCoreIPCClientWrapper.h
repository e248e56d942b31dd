#pragma once

#include <string>

#include "core/delivery/ZelIPCClientWrapper.h"

namespace zel {

// The event channel "zel_sdk_ipc_channel" of the event manager: what the client service sends
// on its own (a "WaitDone" or "TestingCallbackDone" callback, or an echo that came too late)
// goes to the task manager.
class ZelCoreIPCClientWrapper : public ZelIPCClientWrapper {
 public:
  // On the event channel's name (EventChannelName), or on another one.
  ZelCoreIPCClientWrapper() : ZelIPCClientWrapper(EventChannelName()) {}
  explicit ZelCoreIPCClientWrapper(std::string name) : ZelIPCClientWrapper(std::move(name)) {}

  // "zel_sdk_ipc_channel", unless a test named another channel for the event managers it
  // creates (so that tests can run beside each other); returns the name set before.
  static std::string EventChannelName();
  static std::string SetEventChannelNameForTesting(std::string name);

 protected:
  void OnNewMessage(std::string& reply, const std::string& text, i32 id) override;
};

}  // namespace zel
