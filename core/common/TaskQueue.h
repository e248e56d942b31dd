#pragma once

#include <string>

#include "core/common/Task.h"
#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// What the rooms below the task queue (sessions, events, delivery, track) ask of it. The tasks
// room installs its table (InstallTaskQueueHooks) before the first message is handled; a
// member left null, or no table, answers as if no task manager existed, and queuing fails.
struct TaskQueueHooks {
  // TaskManager::AddTask. Inert: logged, nothing queued, kResultInvalidArgs.
  i32 (*addTask)(TaskCommand command, const JsonValue& params, u32 flags);
  // No task manager, or its quit flag set. Inert: true.
  bool (*isQuitting)();
  // Sets the wait state of the task a caller waits for (a TaskWaitState). Inert: nothing.
  void (*setWaitState)(u32 state);
  // A worker whose wind-up timed out at release still runs. Inert: false.
  bool (*hasAbandonedWorker)();
  // At a store's release: winds a running worker up; false when it still runs afterwards (the
  // store is then kept for it). Inert: true.
  bool (*windUpWorkerForRelease)();
  // A message the client service sent on its own. Inert: logged, kResultNoHandler.
  i32 (*onClientServiceCallback)(const std::string& text);
};

// Wait states of the task a caller waits for.
enum TaskWaitState : u32 {
  kTaskWaitNothingOutstanding = 0,
  kTaskWaitSentOverIpc = 1,
  kTaskWaitDoneReported = 2,
  kTaskWaitWrittenToFile = 3,
};

// Installs a table that the caller keeps alive; null restores the inert one. Returns the table
// that was installed (the inert one's address when none was).
const TaskQueueHooks* SetTaskQueueHooks(const TaskQueueHooks* hooks);

// Calls through the installed table.
i32 QueueTask(TaskCommand command, const JsonValue& params, u32 flags);
bool IsTaskQueueQuitting();
void SetTaskWaitState(TaskWaitState state);
bool HasAbandonedTaskWorker();
bool WindUpTaskWorkerForRelease();
i32 PassClientServiceCallback(const std::string& text);

}  // namespace zel
