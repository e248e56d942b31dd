#include "core/EventManager.h"

namespace zel {

// Until the client-service launch is wired in, no client service is started.
i32 EventManager::LaunchClientService(bool /*force*/) { return 4; }

bool EventManager::IsClientServiceRunning() { return false; }

}  // namespace zel
