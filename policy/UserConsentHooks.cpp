/*
 * Passes the consent state's calls on to a table of functions installed by the layer above. The
 * table pointer is atomic and is never null, because null is swapped for an inert table; callers
 * therefore test only the single member they use.
 */
#include "policy/UserConsentHooks.h"

#include <atomic>

#include "foundation/Log.h"

namespace zel {
namespace {

const UserConsentHooks kInertHooks = {nullptr, nullptr, nullptr};
std::atomic<const UserConsentHooks*> gConsentHooks{&kInertHooks};

}  // namespace

const UserConsentHooks* SetUserConsentHooks(const UserConsentHooks* hooks) {
  return gConsentHooks.exchange(hooks ? hooks : &kInertHooks);
}

i32 ConsentAddTask(u32 command, const JsonValue& params, u32 flags) {
  // The pointer is loaded once, so the member tested and the member called belong to the same
  // table even if another is installed in between.
  const UserConsentHooks* hooks = gConsentHooks.load();
  if (!hooks->addTask) {
    ZEL_LOG(kLogError, "UserConsentSDKCore::AddSyncTask: no task queue for command %u", command);
    return kUserConsentNoTaskQueue;
  }
  return hooks->addTask(command, params, flags);
}

bool ConsentIsTaskQueueQuitting() {
  const UserConsentHooks* hooks = gConsentHooks.load();
  return hooks->isTaskQueueQuitting ? hooks->isTaskQueueQuitting() : true;
}

bool ConsentIsBlockingOptinMode() {
  const UserConsentHooks* hooks = gConsentHooks.load();
  return hooks->isBlockingOptinMode ? hooks->isBlockingOptinMode() : false;
}

}  // namespace zel
