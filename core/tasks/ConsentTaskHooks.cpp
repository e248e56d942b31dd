#include "core/tasks/ConsentTaskHooks.h"

#include "core/tasks/TaskManager.h"
#include "core/testing/TestingManager.h"
#include "policy/UserConsentHooks.h"

namespace zel {

// The consent state queues tasks by the numbers of its own header; they are the queue's.
static_assert(u32{kConsentTaskSyncUserConsent} ==
                      static_cast<u32>(TaskCommand::SyncUserConsent) &&
                  u32{kConsentTaskSetDADialogShown} ==
                      static_cast<u32>(TaskCommand::SetDADialogShown) &&
                  u32{kConsentTaskSetOptedIn} == static_cast<u32>(TaskCommand::SetOptedIn),
              "consent task commands differ from the task queue's");
static_assert(u32{kConsentTaskSkipOptOutCheck} == u32{kTaskSkipOptOutCheck} &&
                  u32{kConsentTaskAllowEmptySession} == u32{kTaskAllowEmptySessionId} &&
                  u32{kConsentTaskSkipSessionCheck} == u32{kTaskSkipSessionCheck} &&
                  u32{kConsentTaskAtFront} == u32{kTaskUrgent} &&
                  u32{kConsentTaskWait} == u32{kTaskWaitForCompletion},
              "consent task flags differ from the task queue's");

namespace {

i32 AddConsentTask(u32 command, const JsonValue& params, u32 flags) {
  return TaskManager::AddTask(static_cast<TaskCommand>(command), params, flags);
}

bool IsBlockingOptinMode() {
  return TestingManager::TestingModeFlags(TestingManager::TMF_BlockingOptin, 0) != 0;
}

const UserConsentHooks kConsentTaskHooks = {&AddConsentTask, &TaskManager::IsQuitting,
                                            &IsBlockingOptinMode};

}  // namespace

void InstallConsentTaskHooks() { SetUserConsentHooks(&kConsentTaskHooks); }

}  // namespace zel
