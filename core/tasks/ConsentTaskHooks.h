#pragma once

namespace zel {

// Hands the consent state the task queue it queues its requests on (and the quit and
// blocking-mode answers). Called at start-up; a second call installs the same table again.
void InstallConsentTaskHooks();

}  // namespace zel
