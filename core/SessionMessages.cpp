// The messages of sessions and products.
#include "core/ZelSDKCoreMessageHandler.h"

namespace zel {

void RegisterSessionMessages(ZelSDKCoreMessageHandler& handler) {}

}  // namespace zel
