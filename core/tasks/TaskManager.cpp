#include "core/tasks/TaskManager.h"

#include <algorithm>
#include <optional>

#include "core/delivery/ZelIPCChannel.h"
#include "core/events/EventManager.h"
#include "core/common/CallGate.h"
#include "core/common/FileOnlyDelivery.h"
#include "core/common/HostMessageSize.h"
#include "core/common/LibraryLifetime.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
#include "core/sessions/SessionManager.h"
#include "core/events/TaskPolicy.h"
#include "core/testing/TestingManager.h"
#include "core/testing/TestingOutputScope.h"
#include "foundation/ScopedLock.h"
#include "foundation/SeamSlot.h"
#include "foundation/SingletonManager.h"
#include "foundation/Stopwatch.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TimeUtils.h"
#include "foundation/TimerManager.h"
#include "foundation/WaitUntil.h"
#include "platform/FileOperations.h"
#include "platform/FilePath.h"
#include "policy/Product.h"

namespace zel {

namespace {

SeamSlot<TaskManager::Timings>& TimingsSlot() {
  static auto* slot = new SeamSlot<TaskManager::Timings>({});  // never destroyed
  return *slot;
}
// Workers left running at release whose wind-up timed out.
std::atomic<int> g_abandonedWorkers{0};

// The thread that ended its old worker may still be leaving for a moment; its end is
// reported (id 0) before it needs the loader lock, so polling the id stays safe at unload.
bool WaitForThreadReported(const StdThread& thread, i64 boundMs) {
  for (i64 waited = 0; thread.GetId() != 0; ++waited) {
    if (waited >= boundMs) return false;
    ::zel::SleepMs(1);
  }
  return true;
}

}  // namespace

struct TaskManager::WaitContext {
  TaskManager* self;
  bool close;
  bool hasDeadline;
  Stopwatch deadline;
  const FilePath* replyFile;
  Stopwatch* interval;
  u64 endMs = 0;  // closing with a time-out: when it runs out (tick ms)
  i64 timeoutMs = 0;
};

namespace {
// A finalization has begun on another thread: its own wind-up takes over, and every other
// wait on the worker ends now.
bool FinalizingElsewhere() { return IsCallGateClosed() && !IsFinalizingThread(); }
}  // namespace

TaskManager::Timings TaskManager::GetTimings() { return TimingsSlot().Get(); }

TaskManager::Timings TaskManager::SetTimingsForTesting(Timings timings) {
  return TimingsSlot().Exchange(timings);
}

TaskManager* TaskManager::GetInstance(int mode) {
  Singleton* instance =
      SingletonManager::GetSingleton(&TaskManager::Creator<TaskManager>, mode,
                                                      kTaskManagerSingleton.name,
                                                      kTaskManagerSingleton.number);
  return instance ? static_cast<TaskManager*>(instance) : nullptr;
}

TaskManager::TaskManager() { FillCommandMap(); }

TaskManager::~TaskManager() = default;

const char* TaskManager::CommandName(TaskCommand command) { return TaskCommandName(command); }

TaskCommand TaskManager::CommandFromName(const std::string& name) {
  return TaskCommandFromName(name);
}

TaskCommand TaskManager::CommandFromName(const char* name) {
  if (name == nullptr || *name == '\0') return TaskCommand::None;
  return TaskCommandFromName(std::string(name));
}

bool TaskManager::HasFileMark(TaskCommand command) { return TaskCommandHasFileMark(command); }

bool TaskManager::IsQuitting() {
  TaskManager* manager = GetInstance(kSingletonGetOnly);
  return manager == nullptr || manager->quit_.load();
}

void TaskManager::SetWaitState(u32 state) {
  if (TaskManager* manager = GetInstance(kSingletonGetOnly)) manager->waitState_ = state;
}

u32 TaskManager::GetWaitState() {
  TaskManager* manager = GetInstance(kSingletonGetOnly);
  return manager ? manager->waitState_.load() : 0;
}

bool TaskManager::HasAbandonedWorker() { return g_abandonedWorkers.load() > 0; }

size_t TaskManager::QueuedCount() {
  ScopedLock guard(lock_);
  return queue_.size();
}

bool TaskManager::IsWorkerThread() const { return workerThreadId_.load() == GetCurrentTid(); }

size_t TaskManager::CurrentTaskWeight() {
  return kTaskBaseBytes + kTaskBytesPerMessageByte * CurrentHostMessageSize();
}

bool TaskManager::WaitForRoom(i64 boundMs) {
  const u64 start = GetTickCountMs();
  for (;;) {
    const u64 seen = progress_.Count();
    if (HasRoom()) return true;
    const i64 waited = static_cast<i64>(GetTickCountMs() - start);
    if (waited >= boundMs) return false;
    progress_.WaitPast(seen, boundMs - waited);
  }
}

bool TaskManager::HasRoom() {
  const size_t weight = CurrentTaskWeight();
  // No more than the worker can write as files inside Finalize's bound at its measured pace
  // (a folder with many files makes each write slower under Wine).
  const i64 cost = std::max<i64>(1, fileCostUs_.load());
  const size_t writable =
      static_cast<size_t>(std::max<i64>(kMinQueuedTasks, kQueueWriteBudgetMs * 1000 / cost));
  ScopedLock guard(lock_);
  return queue_.size() < std::min(kMaxQueuedTasks, writable) &&
         queuedBytes_ + weight <= kMaxQueuedBytes;
}

bool TaskManager::WaitForWorkerEnd(i64 boundMs) {
  if (!worker_.IsRunning(true)) return true;
  return WaitForThreadReported(worker_, std::max<i64>(0, boundMs)) || !worker_.IsRunning(true);
}

void TaskManager::SetWorkerEndHookForTesting(std::function<void()> hook) {
  ScopedLock guard(lock_);
  workerEndHook_ = std::move(hook);
}

i32 TaskManager::AddTask(TaskCommand command, const JsonValue& params, u32 flags) {
  return RunGuardedOr<i32>("TaskManager::AddTask", kResultInvalidArgs, [&]() -> i32 {
    Task task(command, params);
    const char* name = CommandName(command);

    if (!(flags & kTaskSkipOptOutCheck) && ConsentStateForTasks() == kResultOptedOut) {
      ZEL_LOG(kLogDebug, "%s: User is opted-out:", name);
      return kResultOptedOut;
    }
    const std::string id = task.params.GetMember("session_id").AsString();
    if (id.empty() && !(flags & kTaskAllowEmptySessionId)) {
      ZEL_LOG(kLogError, "%s called but the session id passed in is empty which is not valid.",
              name);
      return kResultInvalidArgs;
    }
    task.params["_command"] = name;

    if (!(flags & kTaskSkipSessionCheck)) {
      SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOrCreate);
      if (!sessions) {
        ZEL_LOG(kLogError, "%s: the session manager could not be created", name);
        return kResultInvalidArgs;
      }
      bool found = sessions->GetProduct(id, task.params);
      if (!found && (flags & kTaskAcceptParamsProduct)) {
        found = Product(&task.params).IsValid();
      }
      if (!found) {
        ZEL_LOG(kLogError,
                "%s: Invalid session id %s or product information not found in input parameter",
                name, id.c_str());
        return kResultInvalidArgs;
      }
    }
    if (flags & kTaskUrgent) task.params["_urgent"] = true;

    TaskManager* manager = GetInstance(kSingletonGetOrCreate);
    if (!manager) {
      ZEL_LOG(kLogError, "%s: the task manager could not be created", name);
      return kResultInvalidArgs;
    }
    const bool waitFlag = (flags & kTaskWaitForCompletion) != 0;
    const i32 prepared = TestingManager::PrepareTask(task, waitFlag);
    const bool waiting = waitFlag || prepared == 0;
    if (waiting) manager->waitState_ = kWaitNothingOutstanding;

    std::optional<TestingOutputScope> testingScope;
    if (prepared == 0) testingScope.emplace(TestingProductKey(task.params));

    if (waiting || TestingManager::IsTesting()) {
      EventManager::GetEventFileName(task.params, HasFileMark(task));
    }
    // What the wait and the testing callback read, kept before the task is moved away.
    std::optional<Task> kept;
    if (waiting || prepared == 0) kept.emplace(task.Clone());

    i32 code = kResultOk;
    if (flags & kTaskRunNow) {
      code = manager->ProcessTask(task);
    } else if (task.isEventOrHeartBeat && !manager->IsWorkerThread() &&
               !manager->WaitForRoom(kRoomWaitMs)) {
      // Over the queue's bound the caller waits a moment for room (a worker that sends to a
      // reading service frees it quickly), then writes its event file itself: nothing
      // accepted is dropped, the queue's memory stays bounded, and the host's thread never
      // waits long for the worker or for a client service that does not read.
      ZEL_LOG(kLogDebug, "%s: the task queue is full; the event goes to its file", name);
      FileOnlyDeliveryScope files;
      manager->ProcessTask(task);
    } else {
      manager->EnqueueTask(std::move(task));
    }
    if (waiting && !manager->WaitForTaskToFinish(*kept)) code = kResultWaitFailed;
    if (prepared == 0) TestingManager::RunTestingCallback(*kept);
    return code;
  });
}

void TaskManager::EnqueueTask(Task&& task) {
  if (task.IsEmpty()) return;
  const size_t weight = CurrentTaskWeight();
  ScopedLock guard(lock_);
  const bool urgent = task.params.GetMember("_urgent").AsBool();
  const char* name = NameOf(task);
  if (urgent) {
    queue_.push_front({std::move(task), weight});
  } else {
    queue_.push_back({std::move(task), weight});
  }
  queuedBytes_ += weight;
  ZEL_LOG(kLogDebug, "Added task '%s' to Q%s", name, urgent ? " at front" : "");
  StartWorkerLocked();
  wake_.Signal();
}

namespace {
// Under the loader lock (the entry routine's detach) no new thread can run and none can be
// waited for; at process exit the other threads are gone already.
bool ThreadsUnavailable() { return IsLibraryDetaching() || IsProcessTerminating(); }
}  // namespace

void TaskManager::StartWorkerLocked() {
  if (workerActive_) return;
  if (ThreadsUnavailable()) {
    ZEL_LOG(kLogWarn, "TaskManager: no worker thread is started while the library is detached");
    return;
  }
  // A worker that decided to end leaves its thread in a moment; a new one starts after it.
  if (!WaitForThreadReported(worker_, GetTimings().releaseJoinMs)) {
    ZEL_LOG(kLogError, "TaskManager: the previous worker thread has not ended; no new one started");
    return;
  }
  quit_ = false;
  closeTimedOut_ = false;
  workerActive_ = true;
  const i64 id = worker_.Start(CallbackHolder::FromMember(&TaskManager::WorkerEntry, this));
  if (id == 0) {
    workerActive_ = false;
    ZEL_LOG(kLogError, "TaskManager: the worker thread could not be started");
    return;
  }
  ZEL_LOG(kLogInfo, "started worker thread: %lld", static_cast<long long>(id));
}

int TaskManager::WorkerEntry(u64 self, u64 /*argument*/) {
  RunGuarded("TaskManager::WorkerThread",
             [self] { reinterpret_cast<TaskManager*>(self)->WorkerThread(); });
  return 0;
}

void TaskManager::WorkerThread() {
  SetThreadName("ZELWorker");
  workerThreadId_ = GetCurrentTid();
  ZEL_LOG(kLogInfo, "WorkerThread: started");
  const i64 idleWait = GetTimings().idleWaitMs;
  wake_.Wait(idleWait);
  DrainQueue();
  while (!quit_.load()) {
    RunTimers();
    timerGuard_ = false;
    wake_.Wait(idleWait);
    DrainQueue();
  }
  // Work queued after the last drain is taken before the worker ends: nothing queued stays
  // behind unprocessed. The decision to end is taken under the lock that queuing holds.
  for (;;) {
    std::function<void()> hook;
    {
      ScopedLock guard(lock_);
      hook = workerEndHook_;
    }
    if (hook) hook();
    if (EventManager* events = EventManager::GetInstance(kSingletonGetOnly)) {
      // Inside a closing wind-up the channel's wait for its unwritten messages gets only what
      // is left of it; what stays unwritten is handed back and written as files.
      i64 waitMs = ZelIPCChannel::kDestroyWaitMs;
      if (const u64 end = closeEndMs_.load()) {
        const i64 left = static_cast<i64>(end) - static_cast<i64>(GetTickCountMs()) - 200;
        waitMs = std::max<i64>(0, std::min(waitMs, left));
      }
      events->DestroyIpcChannel(waitMs);
    }
    {
      ScopedLock guard(lock_);
      if (queue_.empty()) {
        workerActive_ = false;
        workerThreadId_ = 0;
        break;
      }
    }
    DrainQueue();
  }
  ZEL_LOG(kLogInfo, "WorkerThread: quit");
  if (abandoned_.exchange(false)) --g_abandonedWorkers;
  progress_.Signal();
}

bool TaskManager::PopTask(Task& task) {
  ScopedLock guard(lock_);
  if (queue_.empty()) {
    busy_ = false;
    return false;
  }
  task = std::move(queue_.front().task);
  queuedBytes_ -= queue_.front().weight;
  queue_.pop_front();
  ZEL_LOG(kLogDebug, "Removed task '%s' from Q", NameOf(task));
  busy_ = true;
  return true;
}

void TaskManager::DrainQueue() {
  Task task;
  while (PopTask(task)) {
    // Once quitting, what is left goes to its event file (the event manager tries no pipe
    // then): nothing accepted is dropped. An event's cost is timed for the wind-up's plan.
    const bool timed = task.isEventOrHeartBeat;
    const u64 start = timed ? GetTickCountMs() : 0;
    if (quit_.load()) {
      FileOnlyDeliveryScope files;
      ProcessTask(task);
    } else {
      ProcessTask(task);
    }
    if (timed) {
      // One slow event (the client service's start) does not make the plan for the rest.
      const i64 us = std::min<i64>(static_cast<i64>(GetTickCountMs() - start) * 1000, 20000);
      fileCostUs_.store((fileCostUs_.load() * 7 + us) / 8);
    }
    task = Task();
    {
      ScopedLock guard(lock_);
      busy_ = false;
    }
    progress_.Signal();
    if (!quit_.load()) RunTimers();
  }
  progress_.Signal();
}

i32 TaskManager::ProcessTask(Task& task) {
  const char* name = NameOf(task);
  const i32 code = RunGuardedOr<i32>("TaskManager::ProcessTask", kResultNoHandler, [&]() -> i32 {
    auto it = commandMap_.find(name);
    if (it == commandMap_.end()) return DefaultHandler(task);
    return it->second.Invoke(&task);
  });
  ZEL_LOG(kLogDebug, "TaskManager: Processed task %s with return value %d", name, code);
  return code;
}

void TaskManager::RunTimers() {
  if (timerGuard_.exchange(true)) return;
  // A tick takes the session store's lock for writing: a process that ends during one must not
  // wait for it.
  LibraryThreadScope inside;
  // An empty name makes the timer manager run one tick (at most one a second) right here.
  RunGuarded("TaskManager::RunTimers", [] { SetTimer("", 0, CallbackHolder()); });
  timerGuard_ = false;
}

bool TaskManager::HasPendingWork(bool drainWhenWorker) {
  size_t queued = 0;
  bool onWorker = false;
  bool busy = false;
  {
    ScopedLock guard(lock_);
    queued = queue_.size();
    onWorker = workerThreadId_.load() == GetCurrentTid();
    busy = onWorker ? false : busy_;
  }
  if (queued == 0 && !busy) {
    // Outside the task lock: the channel's callbacks hold its mutex and queue tasks.
    EventManager* events = EventManager::GetInstance(kSingletonGetOnly);
    return events != nullptr && events->GetPendingIpcCount() >= 1;
  }
  if (queued > 0) {
    if (drainWhenWorker && onWorker) DrainQueue();
    return true;
  }
  return busy;
}

bool TaskManager::QueueOutlastsTimeLeft(u64 endMs, i64 timeoutMs) {
  if (endMs == 0) return false;
  const i64 reserve = std::min<i64>(kWindUpReserveMs, timeoutMs / 10);
  size_t queued = 0;
  {
    ScopedLock guard(lock_);
    queued = queue_.size();
  }
  const i64 left = static_cast<i64>(endMs) - static_cast<i64>(GetTickCountMs()) - reserve;
  const i64 cost = std::max<i64>(fileCostUs_.load(), kFileWriteEstimateUs / 2);
  return static_cast<i64>(queued) * cost / 1000 >= left;
}

int TaskManager::WrapUpPredicate(u64 argument, u64 /*context*/) {
  auto* wait = reinterpret_cast<WaitContext*>(argument);
  TaskManager* self = wait->self;
  if (FinalizingElsewhere()) return 1;
  if (!wait->close) {
    if (!self->HasPendingWork(false)) return 1;
    self->wake_.Signal();
    return 0;
  }
  if (self->worker_.IsRunning(false)) {
    if (!self->quit_.load()) {
      if (wait->hasDeadline && wait->deadline.Check(false)) {
        self->quit_ = true;
      } else if (self->QueueOutlastsTimeLeft(wait->endMs, wait->timeoutMs)) {
        // Drained any longer, the rest would not be written as files in time.
        self->quit_ = true;
      } else if (!self->HasPendingWork(false)) {
        self->quit_ = true;
      }
    }
    self->wake_.Signal();
  }
  return self->worker_.IsRunning(false) ? 0 : 1;
}

bool TaskManager::WrapUp(bool close, i64 timeoutMs) {
  return RunGuardedOr<bool>("TaskManager::WrapUp", false, [&]() -> bool {
    {
      ScopedLock guard(lock_);
      if (!workerActive_ && !queue_.empty()) StartWorkerLocked();
      if (workerActive_ && workerThreadId_.load() == GetCurrentTid()) {
        // On the worker itself: it cannot wait for its own end.
        if (close) quit_ = true;
        return false;
      }
    }
    if (ThreadsUnavailable()) {
      if (close) quit_ = true;
      return !worker_.IsRunning(false);
    }
    // A close that ran out of time is not waited for again (Finalize's handler repeats it):
    // the worker only finishes what is left.
    if (close && closeTimedOut_.load() && quit_.load()) return !worker_.IsRunning(false);
    const bool running = worker_.IsRunning(false) && (!close || worker_.IsRunning(true));
    if (!running) return true;
    const Timings timings = GetTimings();
    i64 t = timeoutMs;
    if (t == 0) t = close ? timings.closeTimeoutMs : timings.drainTimeoutMs;
    WaitContext wait{this, close, close && t >= 0, Stopwatch(t >= 0 ? (2 * t) / 5 : -1), nullptr,
                     nullptr};
    if (close && t >= 0) {
      wait.endMs = GetTickCountMs() + static_cast<u64>(t);
      wait.timeoutMs = t;
      closeEndMs_ = wait.endMs;
    }
    ZEL_LOG(kLogDebug, "TaskManager.WrapUp: %s thread status: %srunning for %s",
            close ? "closing" : "waiting", running ? "" : "not ", FormatDuration(t).c_str());
    const bool held =
        timings.wrapUpPollMs > 0
            ? WaitUntil(CallbackHolder::FromFunction(&TaskManager::WrapUpPredicate),
                        reinterpret_cast<u64>(&wait), t, timings.wrapUpPollMs)
            : WrapUpOnSignals(wait, t);
    if (close) {
      closeEndMs_ = 0;
      if (!held) closeTimedOut_ = true;
    }
    ZEL_LOG(kLogInfo, "TaskManager.WrapUp: %s thread status: %srunning. %s",
            close ? "close" : "wait", worker_.IsRunning(false) ? "" : "not ",
            held ? "" : "time-out");
    return held;
  });
}

bool TaskManager::WrapUpOnSignals(WaitContext& wait, i64 timeoutMs) {
  const u64 start = GetTickCountMs();
  const i64 drainMs = timeoutMs >= 0 ? (2 * timeoutMs) / 5 : -1;
  for (;;) {
    const u64 seen = progress_.Count();
    if (WrapUpPredicate(reinterpret_cast<u64>(&wait), 0) != 0) return true;
    const i64 elapsed = static_cast<i64>(GetTickCountMs() - start);
    if (timeoutMs >= 0 && elapsed >= timeoutMs) return false;
    // Asleep until the worker moves on, or the next point at which the plan may change: the
    // end of the drain period, the end of the wind-up; a write still in the channel completes
    // without the worker, so it is looked at again after a short while.
    i64 sleep = timeoutMs >= 0 ? timeoutMs - elapsed : 1000;
    if (wait.close && !quit_.load()) {
      if (drainMs >= 0 && elapsed < drainMs) sleep = std::min(sleep, drainMs - elapsed);
      sleep = std::min<i64>(sleep, 100);
    } else if (!wait.close) {
      sleep = std::min<i64>(sleep, 100);
    }
    progress_.WaitPast(seen, std::max<i64>(1, sleep));
  }
}

void TaskManager::Unload(const JsonValue& options) {
  RunGuarded("TaskManager::Unload", [&] {
    if (options.GetMember("clearPendingTasks").AsBool()) {
      ScopedLock guard(lock_);
      queue_.clear();
    }
    const bool close = !options.GetMember("doNotCloseThread").AsBool();
    const i64 timeout = options.GetMember("timeOut").AsInt64();
    const bool unload = options.HasMember("unload");
    // Quit comes when the drain period ends (WrapUp sets it when closing), not before: what
    // the host queued before unloading is still processed within that period.
    WrapUp(close, timeout);
    if (unload) quit_ = true;
  });
}

bool TaskManager::WindUpForRelease() {
  if (abandoned_.load()) return false;
  // After the close of Finalize (quit set) only the further join is left to wait for.
  if (!quit_.load() || !worker_.IsRunning(true)) WrapUp(true, 0);
  if (!worker_.IsRunning(true)) return true;
  if (!ThreadsUnavailable() &&
      (WaitForThreadReported(worker_, GetTimings().releaseJoinMs) || !worker_.IsRunning(true))) {
    return true;
  }
  // Freeing this object (and the event manager) under a worker that still runs would crash
  // the host later; leaking them is the lesser harm.
  if (!abandoned_.exchange(true)) ++g_abandonedWorkers;
  ZEL_LOG(kLogError,
          "TaskManager: the worker thread did not end in time; it is left running and the "
          "task manager is not freed");
  return false;
}

void TaskManager::OnRelease() { WrapUp(true, 0); }

int TaskManager::WaitPredicateEntry(u64 argument, u64 /*context*/) {
  auto* wait = reinterpret_cast<WaitContext*>(argument);
  return wait->self->WaitPredicate(*wait->replyFile, *wait->interval) ? 1 : 0;
}

bool TaskManager::WaitPredicate(const FilePath& replyFile, Stopwatch& interval) {
  if (IsQuitting() || FinalizingElsewhere()) return true;
  TaskManager* manager = GetInstance(kSingletonGetOnly);
  if (manager && manager->HasPendingWork(true)) return false;
  if ((GetWaitState() & ~static_cast<u32>(kWaitDoneReported)) == 0) return true;
  if (interval.Check(false)) {
    JsonValue params;
    params["force"] = true;
    AddTask(TaskCommand::LaunchClientService, params,
            kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskSkipSessionCheck | kTaskUrgent);
  }
  return !replyFile.IsEmpty() && PathExists(replyFile);
}

bool TaskManager::WaitForTaskToFinish(Task& task) {
  return RunGuardedOr<bool>("TaskManager::WaitForTaskToFinish", false, [&]() -> bool {
    const Timings timings = GetTimings();
    const char* name = NameOf(task);
    i64 timeout = task.params.GetMember("_timeout").AsInt64();
    i64 relaunch = 0;
    if (timeout > 0) {
      relaunch = timeout < 3000 ? timings.shortRelaunchMs : timeout / 3;
    } else {
      timeout = timings.taskWaitMs;
      relaunch = timings.relaunchMs;
    }
    Stopwatch interval(relaunch);
    Stopwatch total(0);
    ZEL_LOG(kLogDebug, "WaitForTaskToFinish: Waiting for task '%s' to finish by CS", name);
    const FilePath replyFile =
        GetTestJsonPath(EventManager::GetEventFilePath(task.params, nullptr, HasFileMark(task)));
    WaitContext wait{this, false, false, Stopwatch(0), &replyFile, &interval};
    const bool ok = WaitUntil(CallbackHolder::FromFunction(&TaskManager::WaitPredicateEntry),
                              reinterpret_cast<u64>(&wait), timeout, timings.taskWaitPollMs);
    waitState_ = kWaitNothingOutstanding;
    if (!replyFile.IsEmpty() && PathExists(replyFile)) DeleteFileForced(replyFile);
    total.Check(true);
    ZEL_LOG(kLogDebug, "WaitForTaskToFinish: Waiting for task '%s' finished in %s", name,
            total.ElapsedText().c_str());
    if (IsQuitting()) {
      ZEL_LOG(kLogError, "Wait cancelled for task due to quit/unload: %s",
              task.params.ToText().CStr());
    } else if (!ok) {
      ZEL_LOG(kLogError, "Wait failed for task: %s", task.params.ToText().CStr());
    }
    return ok;
  });
}

i32 TaskManager::OnClientServiceCallback(const std::string& text) {
  return RunGuardedOr<i32>("TaskManager::OnClientServiceCallback", kResultNoHandler, [&]() -> i32 {
    JsonValue message;
    message.Parse(text);
    const TaskCommand command = CommandFromName(message.GetMember("_callback").AsString());
    if (command != TaskCommand::TestingCallbackDone && command != TaskCommand::WaitDone) {
      ZEL_LOG(kLogWarn, "invalid _callback: %s", text.c_str());
      return kResultNoHandler;
    }
    return AddTask(command, message,
                   kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskSkipSessionCheck);
  });
}

}  // namespace zel
