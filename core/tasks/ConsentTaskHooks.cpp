#include "core/tasks/ConsentTaskHooks.h"

#include "core/tasks/TaskManager.h"
#include "core/testing/TestingManager.h"
#include "policy/UserConsentHooks.h"

namespace zel {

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
