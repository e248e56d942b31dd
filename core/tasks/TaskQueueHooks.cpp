#include "core/tasks/TaskQueueHooks.h"

#include "core/common/TaskQueue.h"
#include "core/tasks/TaskManager.h"

namespace zel {

namespace {

void SetWaitStateOfTask(u32 state) { TaskManager::SetWaitState(state); }

// A worker that still runs after the further join keeps the stores it uses.
bool WindUpWorkerForRelease() {
  TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly);
  return tasks == nullptr || !tasks->IsWorkerRunning() || tasks->WindUpForRelease();
}

const TaskQueueHooks kTaskQueueHooks = {&TaskManager::AddTask,
                                        &TaskManager::IsQuitting,
                                        &SetWaitStateOfTask,
                                        &TaskManager::HasAbandonedWorker,
                                        &WindUpWorkerForRelease,
                                        &TaskManager::OnClientServiceCallback};

}  // namespace

void InstallTaskQueueHooks() { SetTaskQueueHooks(&kTaskQueueHooks); }

}  // namespace zel
