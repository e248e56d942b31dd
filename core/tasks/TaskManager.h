#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "core/common/Task.h"
#include "core/common/TaskQueue.h"
#include "core/tasks/WorkerProgress.h"
#include "foundation/CallbackHolder.h"
#include "foundation/ConditionEvent.h"
#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/StdThread.h"
#include "foundation/Types.h"

namespace zel {

class Stopwatch;
class FilePath;

// The one queue of work that leaves the host's thread, and its worker thread "ZELWorker".
// Any thread may queue (AddTask); the worker runs the tasks one at a time through the command
// map, urgent ones first, and between them ticks the timer manager. The queue, the busy flag
// and the worker's start and end are guarded by the lock; quit, the timer guard and the wait
// state are single-store flags.
class TaskManager : public Singleton {
 public:
  // Waits and intervals of the worker; tests shorten them. Every value is in milliseconds.
  struct Timings {
    i64 idleWaitMs = 1000;        // the worker's sleep on its wake event
    i64 closeTimeoutMs = 10000;   // WrapUp(close) with 0; queued work drains for 2/5 of it
    i64 drainTimeoutMs = 5000;    // WrapUp(wait) with 0
    i64 taskWaitMs = 30000;       // WaitForTaskToFinish without "_timeout"
    i64 relaunchMs = 10000;       // the client-service relaunch during that wait
    i64 shortRelaunchMs = 1000;   // the same for a "_timeout" below 3000
    // 0: the wind-up sleeps on the worker's signals (a task done, the queue empty, the worker
    // ended) and its own decision points; above 0 it polls the clock at that interval instead
    // (tests on a fake clock).
    i64 wrapUpPollMs = 0;
    i64 taskWaitPollMs = 100;
    i64 releaseJoinMs = 2000;     // the further join at release, after the wind-up
  };
  static Timings GetTimings();
  // Returns the timings installed before.
  static Timings SetTimingsForTesting(Timings timings);

  // The queue's bound. A "TrackEvent" task holds about 1.4 KB (800,000 unbounded calls grew
  // the host by 1.13 GB). Under Wine on a loaded machine the worker takes 2-7 ms for an event
  // even when it only writes its file (the folder's look-ups grow with the files in it), so
  // 1,000 tasks are written in 2-7 s, inside Finalize's bound after its drain period; they
  // take about 1.5 MB, and the byte bound holds the queue to a few MB also for large events.
  // A task is weighed as a base plus a multiple of the host's message text it came from (its
  // parsed form).
  static constexpr size_t kMaxQueuedTasks = 1000;
  static constexpr size_t kMaxQueuedBytes = 4u << 20;
  static constexpr size_t kTaskBaseBytes = 1500;
  static constexpr size_t kTaskBytesPerMessageByte = 4;
  // The queue holds no more than the worker writes as files in this time at its measured
  // pace, and at least this many tasks.
  static constexpr i64 kQueueWriteBudgetMs = 5000;
  static constexpr i64 kMinQueuedTasks = 100;
  // How long a host thread waits for room in a full queue before it writes its event itself.
  static constexpr i64 kRoomWaitMs = 50;
  // What writing one event file is taken to cost until the worker has timed its own.
  static constexpr i64 kFileWriteEstimateUs = 1500;
  // Kept back at a closing wind-up for the channel's teardown and the worker's end (a tenth
  // of a shorter wind-up).
  static constexpr i64 kWindUpReserveMs = 1000;

  // Wait states of the task a caller waits for.
  enum WaitState : u32 {
    kWaitNothingOutstanding = kTaskWaitNothingOutstanding,
    kWaitSentOverIpc = kTaskWaitSentOverIpc,
    kWaitDoneReported = kTaskWaitDoneReported,
    kWaitWrittenToFile = kTaskWaitWrittenToFile,
  };

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static TaskManager* GetInstance(int mode = kSingletonGetOrCreate);

  TaskManager();
  ~TaskManager() override;

  // Queues (or with kTaskRunNow runs) a command with a deep copy of params. Results: 0 queued;
  // with kTaskRunNow the command's result; 3 empty or unknown session id, or no valid product;
  // 4 the user has opted out; 7 the wait (kTaskWaitForCompletion) failed.
  static i32 AddTask(TaskCommand command, const JsonValue& params, u32 flags);

  // Queues a built task (front when "_urgent") and wakes the worker, starting it when needed.
  // An empty task is ignored. The bound is AddTask's to keep: this queues in every case.
  void EnqueueTask(Task&& task);
  // Whether a task of the calling thread's weight still fits under the queue's bound.
  bool HasRoom();
  // Waits up to boundMs for such room; true when there is.
  bool WaitForRoom(i64 boundMs);
  // Waits up to boundMs for the worker's thread to be gone; true when it is.
  bool WaitForWorkerEnd(i64 boundMs);
  // Makes every wait on the worker look again (a finalization began).
  void WakeWaiters() { progress_.Signal(); }
  // Runs one task through the command map (the default handler for commands without one).
  virtual i32 ProcessTask(Task& task);

  // Whether queued, running or still unsent (IPC) work remains. On the worker with
  // drainWhenWorker the queue is drained right here.
  bool HasPendingWork(bool drainWhenWorker);
  // close false: waits until nothing is pending (timeoutMs 0: 5000). close true: lets queued
  // work drain for 2/5 of the time, then sets quit and waits for the worker to end
  // (timeoutMs 0: 10000; negative: no limit). Starts a worker for a non-empty queue first.
  // True when the wait ended before the time-out.
  bool WrapUp(bool close, i64 timeoutMs);
  // Options "clearPendingTasks", "doNotCloseThread", "timeOut", "unload", then WrapUp. With
  // "unload" quit is set once the drain period has passed, so that work queued before the
  // unload is still processed.
  void Unload(const JsonValue& options);
  void OnRelease() override;

  // Blocks until the task was handled (wait state 0 or 2 once it left the queue), its reply
  // file appeared, or the library quits (all success), or until its "_timeout" (default
  // 30000 ms) passed (false). params keeps "_file" as AddTask fixed it.
  bool WaitForTaskToFinish(Task& task);

  // True when no task manager exists or its quit flag is set.
  static bool IsQuitting();
  // Of the existing task manager; without one setting does nothing and reading gives 0.
  static void SetWaitState(u32 state);
  static u32 GetWaitState();

  // "" for an unknown number.
  static const char* CommandName(TaskCommand command);
  // Exact, case-sensitive; null, empty and unknown names give None.
  static TaskCommand CommandFromName(const char* name);
  static TaskCommand CommandFromName(const std::string& name);
  // Whether the command's event files carry the "i" mark.
  static bool HasFileMark(TaskCommand command);
  static bool HasFileMark(const Task& task) { return HasFileMark(task.command); }

  // One tick of the timer manager, never re-entered from a timer callback.
  void RunTimers();

  // A message of the client service (its "_callback" names "TestingCallbackDone" or
  // "WaitDone"): queued as that task; 2 for any other message.
  static i32 OnClientServiceCallback(const std::string& text);

  // The command handlers; public so that the routing can be checked one by one.
  i32 DefaultHandler(Task& task);
  i32 UnInitializeHandler(Task& task);
  i32 IsCollectionEnabledHandler(Task& task);
  i32 HeartBeatHandler(Task& task);
  i32 TrackEventHandler(Task& task);
  i32 OnCrashHandler(Task& task);
  i32 CloseOpenSessionsHandler(Task& task);
  i32 UpdateEntitlementHandler(Task& task);
  i32 WaitDoneHandler(Task& task);
  i32 TestingCallbackDoneHandler(Task& task);
  i32 LaunchClientServiceHandler(Task& task);
  i32 SetGroupInformationHandler(Task& task);
  i32 ConsentChangeHandler(Task& task);
  i32 SetHostProductHandler(Task& task);

  // The name of the handler a command runs through ("DefaultHandler" for the rest).
  std::string HandlerNameFor(TaskCommand command) const;

  // State for tests and diagnostics.
  size_t QueuedCount();
  bool IsWorkerRunning() const { return worker_.IsRunning(false); }
  bool IsWorkerThread() const;
  bool IsQuitSet() const { return quit_.load(); }
  // Runs on the worker after its loop ended, right before it looks at the queue a last time.
  void SetWorkerEndHookForTesting(std::function<void()> hook);

  // Whether a worker whose wind-up timed out at release still runs somewhere; while one does,
  // the managers it uses are not freed at release.
  static bool HasAbandonedWorker();
  // The wind-up of the release, with a further join; false when the worker still runs
  // afterwards (it is then abandoned). A close wind-up that already ran is not repeated.
  bool WindUpForRelease();

  // The registry's creator for TaskManager and for test subclasses. At release it winds the
  // worker up; a worker that still runs after the further join keeps its manager (leaked).
  template <typename T>
  static Singleton* Creator(Singleton** slot, int operation) {
    if (operation == 0 && *slot == nullptr) *slot = new (std::nothrow) T();
    if (operation == 2 && *slot != nullptr && !static_cast<TaskManager*>(*slot)->WindUpForRelease()) {
      return nullptr;
    }
    return *slot;
  }

 protected:
  // The name of the command as held by a task, "" for an unknown one.
  static const char* NameOf(const Task& task) { return CommandName(task.command); }

 private:
  struct WaitContext;
  static int WorkerEntry(u64 self, u64 argument);
  static int WrapUpPredicate(u64 context, u64 argument);
  static int WaitPredicateEntry(u64 context, u64 argument);

  void WorkerThread();
  void DrainQueue();
  bool PopTask(Task& task);
  // Under the lock: starts the worker unless one is active; clears quit.
  void StartWorkerLocked();
  bool WaitPredicate(const FilePath& replyFile, Stopwatch& interval);
  void FillCommandMap();

  struct Queued {
    Task task;
    size_t weight;
  };
  // The weight of a task queued by the calling thread now.
  static size_t CurrentTaskWeight();
  // Closing: whether the queue would take longer to write as files than the time left.
  bool QueueOutlastsTimeLeft(u64 endMs, i64 timeoutMs);
  bool WrapUpOnSignals(WaitContext& wait, i64 timeoutMs);

  std::list<Queued> queue_;
  size_t queuedBytes_ = 0;  // under the lock
  WorkerProgress progress_;
  // A closing wind-up's end (tick ms), 0 when none runs: the worker's end stays inside it.
  std::atomic<u64> closeEndMs_{0};
  // A closing wind-up of this worker ran out of time.
  std::atomic<bool> closeTimedOut_{false};
  // The worker's own measure of an event task (pipe or file), microseconds.
  std::atomic<i64> fileCostUs_{kFileWriteEstimateUs};
  RecursiveMutex lock_;
  ConditionEvent wake_;
  StdThread worker_;
  // Command name -> handler (a kind-2 record bound to this object; the argument is a Task*).
  std::map<std::string, CallbackHolder> commandMap_;
  std::map<std::string, std::string> handlerNames_;
  std::atomic<bool> timerGuard_{false};
  std::atomic<bool> quit_{false};
  bool busy_ = false;  // under the lock
  // Under the lock: a worker was started and has not yet decided to end. Its StdThread may
  // still count as running for a moment after that decision.
  bool workerActive_ = false;
  std::atomic<u64> workerThreadId_{0};
  std::atomic<u32> waitState_{0};
  std::atomic<bool> abandoned_{false};
  std::function<void()> workerEndHook_;
};

}  // namespace zel
