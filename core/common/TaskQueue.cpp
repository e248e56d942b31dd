#include "core/common/TaskQueue.h"

#include <atomic>

#include "foundation/Log.h"
#include "foundation/ResultCodes.h"

namespace zel {
namespace {

const TaskQueueHooks kInertHooks = {};
std::atomic<const TaskQueueHooks*> gTaskQueueHooks{&kInertHooks};

}  // namespace

const TaskQueueHooks* SetTaskQueueHooks(const TaskQueueHooks* hooks) {
  return gTaskQueueHooks.exchange(hooks ? hooks : &kInertHooks);
}

i32 QueueTask(TaskCommand command, const JsonValue& params, u32 flags) {
  const TaskQueueHooks* hooks = gTaskQueueHooks.load();
  if (!hooks->addTask) {
    ZEL_LOG(kLogError, "QueueTask: no task queue for command %d", static_cast<int>(command));
    return kResultInvalidArgs;
  }
  return hooks->addTask(command, params, flags);
}

bool IsTaskQueueQuitting() {
  const TaskQueueHooks* hooks = gTaskQueueHooks.load();
  return hooks->isQuitting ? hooks->isQuitting() : true;
}

void SetTaskWaitState(TaskWaitState state) {
  const TaskQueueHooks* hooks = gTaskQueueHooks.load();
  if (hooks->setWaitState) hooks->setWaitState(state);
}

bool HasAbandonedTaskWorker() {
  const TaskQueueHooks* hooks = gTaskQueueHooks.load();
  return hooks->hasAbandonedWorker ? hooks->hasAbandonedWorker() : false;
}

bool WindUpTaskWorkerForRelease() {
  const TaskQueueHooks* hooks = gTaskQueueHooks.load();
  return hooks->windUpWorkerForRelease ? hooks->windUpWorkerForRelease() : true;
}

i32 PassClientServiceCallback(const std::string& text) {
  const TaskQueueHooks* hooks = gTaskQueueHooks.load();
  if (!hooks->onClientServiceCallback) {
    ZEL_LOG(kLogWarn, "PassClientServiceCallback: no task queue for: %s", text.c_str());
    return kResultNoHandler;
  }
  return hooks->onClientServiceCallback(text);
}

}  // namespace zel
