#include "core/delivery/ZelCoreIPCClientWrapper.h"

#include "core/common/TaskQueue.h"
#include "foundation/SeamSlot.h"

namespace zel {

namespace {

SeamSlot<std::string>& NameSlot() {
  static SeamSlot<std::string> slot{std::string(ZelIPCChannel::kChannelName)};
  return slot;
}

}  // namespace

std::string ZelCoreIPCClientWrapper::EventChannelName() { return NameSlot().Get(); }

std::string ZelCoreIPCClientWrapper::SetEventChannelNameForTesting(std::string name) {
  if (name.empty()) name = kChannelName;
  return NameSlot().Exchange(std::move(name));
}

void ZelCoreIPCClientWrapper::OnNewMessage(std::string& /*reply*/, const std::string& text,
                                           i32 /*id*/) {
  PassClientServiceCallback(text);
}

}  // namespace zel
