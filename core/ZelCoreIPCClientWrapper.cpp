#include "core/ZelCoreIPCClientWrapper.h"

namespace zel {

ZelCoreIPCClientWrapper::~ZelCoreIPCClientWrapper() = default;

bool ZelCoreIPCClientWrapper::Connect() { return false; }

bool ZelCoreIPCClientWrapper::IsConnected() const { return false; }

bool ZelCoreIPCClientWrapper::Send(const std::string& /*text*/,
                                   const std::string* /*expectedReply*/) {
  return false;
}

int ZelCoreIPCClientWrapper::PendingCount() const { return 0; }

int ZelCoreIPCClientWrapper::DestroyChannel() { return 1; }

}  // namespace zel
