#pragma once

namespace zel {

// Hands the rooms below the task queue (common/TaskQueue.h) the task manager's operations.
// Called when the message handler is made; a second call installs the same table again.
void InstallTaskQueueHooks();

}  // namespace zel
