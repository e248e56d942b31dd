#pragma once

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// The task commands the consent state queues for the client service.
enum UserConsentTaskCommand : u32 {
  kConsentTaskSyncUserConsent = 14,
  kConsentTaskSetDADialogShown = 17,
  kConsentTaskSetOptedIn = 18,
};

// Bits of the task queue's flags that the consent state uses.
enum UserConsentTaskFlag : u32 {
  kConsentTaskSkipOptOutCheck = 1,
  kConsentTaskAllowEmptySession = 2,
  kConsentTaskSkipSessionCheck = 4,
  kConsentTaskAtFront = 32,
  kConsentTaskWait = 64,
};

// What the consent state needs from the layer above it: the task queue and the testing mode.
// The core installs its table at start-up; a member left null, or no table, is inert.
struct UserConsentHooks {
  // Queues a task (the task manager's AddTask) and returns its result. Inert: nothing is
  // queued and the result is kUserConsentNoTaskQueue.
  i32 (*addTask)(u32 command, const JsonValue& params, u32 flags);
  // Whether the task manager is gone or quitting; ends a blocking wait. Inert: true.
  bool (*isTaskQueueQuitting)();
  // Whether the testing mode that makes consent changes blocking is on. Inert: false.
  bool (*isBlockingOptinMode)();
};

// The result of a task that could not be queued because no queue is installed.
constexpr i32 kUserConsentNoTaskQueue = 2;

// Installs a table that the caller keeps alive; null restores the inert one. Returns the table
// that was installed (the inert one's address when none was).
const UserConsentHooks* SetUserConsentHooks(const UserConsentHooks* hooks);

// Calls through the installed table.
i32 ConsentAddTask(u32 command, const JsonValue& params, u32 flags);
bool ConsentIsTaskQueueQuitting();
bool ConsentIsBlockingOptinMode();

}  // namespace zel
