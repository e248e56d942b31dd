// The messages of events.
#include "core/ZelSDKCoreMessageHandler.h"

namespace zel {

void RegisterEventMessages(ZelSDKCoreMessageHandler& handler) {}

}  // namespace zel
