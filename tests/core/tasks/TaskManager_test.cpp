// Tests of the task queue, its worker, the wind-up and the waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "core/tasks/TaskManager.h"
#include "foundation/Clock.h"
#include "foundation/SystemHelpers.h"
#include "platform/FileIo.h"
#include "platform/FilePath.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using test::FakePolicy;
using test::Gate;
using test::RecordingTaskManager;
using test::ValidProduct;
using Clock = std::chrono::steady_clock;

i64 MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class TaskManagerTest : public test::RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    manager_ = RecordingTaskManager::Install();
    ASSERT_NE(nullptr, manager_);
  }
  void TearDown() override {
    gate_.Open();
    RoadTest::TearDown();
  }
  // Holds the worker in a task of its own until the gate opens.
  void BlockWorker() {
    manager_->blockCommand = TaskCommand::Update;
    manager_->blocker = &gate_;
    ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Update, JsonValue(), kTaskSkipOptOutCheck |
                                                                            kTaskAllowEmptySessionId |
                                                                            kTaskSkipSessionCheck));
    ASSERT_TRUE(manager_->blockedNow.WaitFor(std::chrono::seconds(10)));
  }
  static constexpr u32 kNoChecks = kTaskSkipOptOutCheck | kTaskAllowEmptySessionId |
                                   kTaskSkipSessionCheck;

  // Polls for up to 10 s; false when the condition never held.
  template <typename Condition>
  static bool WaitFor(Condition condition) {
    for (int i = 0; i < 10000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }
  // A host thread that queues a "SetUserInformation" task and waits for it (up to 20 s).
  static std::thread StartWaitedTask(std::atomic<i32>& result) {
    return std::thread([&result] {
      JsonValue params;
      params["_timeout"] = 20000;
      result = TaskManager::AddTask(TaskCommand::SetUserInformation, params,
                                    kNoChecks | kTaskWaitForCompletion);
    });
  }

  RecordingTaskManager* manager_ = nullptr;
  Gate gate_;
};

TEST_F(TaskManagerTest, CommandNamesNumbersAndFileMarks) {
  EXPECT_EQ(TaskCommand::WaitDone, TaskManager::CommandFromName("WaitDone"));
  EXPECT_EQ(TaskCommand::None, TaskManager::CommandFromName("waitdone"));
  EXPECT_EQ(TaskCommand::None, TaskManager::CommandFromName(static_cast<const char*>(nullptr)));
  EXPECT_EQ(TaskCommand::None, TaskManager::CommandFromName(""));
  EXPECT_STREQ("", TaskManager::CommandName(static_cast<TaskCommand>(0)));
  EXPECT_STREQ("", TaskManager::CommandName(static_cast<TaskCommand>(27)));
  const std::set<i32> marked = {1, 2, 5, 6, 7, 8, 11, 12, 13, 15, 16, 17, 18, 24, 25};
  for (i32 number = 0; number <= 27; ++number) {
    const auto command = static_cast<TaskCommand>(number);
    EXPECT_EQ(marked.count(number) == 1, TaskManager::HasFileMark(command)) << number;
    if (number >= 1 && number <= 26) {
      EXPECT_EQ(command, TaskManager::CommandFromName(TaskManager::CommandName(command)));
    }
  }
}

// Every combination of the check bits with consent, the session id and the parameters'
// own product: the result, and whether the task reached the worker.
TEST_F(TaskManagerTest, FlagBitTable) {
  const std::string known = OpenSession();
  const std::string unknown = "00000000-0000-0000-0000-000000000000";
  int run = 0;
  for (u32 bits = 0; bits < 16; ++bits) {
    for (bool optedOut : {false, true}) {
      for (int session = 0; session < 3; ++session) {  // empty, unknown, known
        for (bool paramsProduct : {false, true}) {
          SCOPED_TRACE("bits " + std::to_string(bits) + " optedOut " + std::to_string(optedOut) +
                       " session " + std::to_string(session) + " product " +
                       std::to_string(paramsProduct));
          FakePolicy::Consent() = optedOut ? 4 : 0;
          JsonValue params = paramsProduct ? ValidProduct("Other") : JsonValue();
          params["session_id"] = session == 0 ? "" : (session == 1 ? unknown : known);
          params["run"] = run;

          i32 expected = 0;
          if (optedOut && !(bits & kTaskSkipOptOutCheck)) {
            expected = 4;
          } else if (session == 0 && !(bits & kTaskAllowEmptySessionId)) {
            expected = 3;
          } else if (!(bits & kTaskSkipSessionCheck) && session != 2 &&
                     !((bits & kTaskAcceptParamsProduct) && paramsProduct)) {
            expected = 3;
          }
          const int before = manager_->Count();
          EXPECT_EQ(expected, TaskManager::AddTask(TaskCommand::TrackEvent, params, bits));
          manager_->WrapUp(false, 0);
          ASSERT_EQ(before + (expected == 0 ? 1 : 0), manager_->Count());
          if (expected == 0) {
            const JsonValue queued = manager_->Processed().back().params;
            EXPECT_EQ(run, queued.GetMember("run").AsInt());
            EXPECT_EQ("TrackEvent", queued.GetMember("_command").AsString());
            // A known session's product travels with the task (unless the check is skipped).
            const bool stamped = !(bits & kTaskSkipSessionCheck) && session == 2;
            EXPECT_EQ(stamped, queued.GetMember("product_line_name").AsString() == "Line");
          }
          ++run;
        }
      }
    }
  }
}

TEST_F(TaskManagerTest, RunNowReturnsTheCommandResultOnTheCallersThread) {
  manager_->passThrough = true;
  FakePolicy::CollectionResult() = 9;
  EXPECT_EQ(9, TaskManager::AddTask(TaskCommand::IsCollectionEnabled, JsonValue(),
                                    kNoChecks | kTaskRunNow));
  ASSERT_EQ(1, manager_->Count());
  EXPECT_EQ(GetCurrentTid(), manager_->Processed()[0].threadId);
  EXPECT_EQ(0u, manager_->QueuedCount());
}

TEST_F(TaskManagerTest, UrgentTasksGoFirstOthersInOrder) {
  BlockWorker();
  for (int i = 0; i < 10; ++i) {
    JsonValue params;
    params["n"] = i;
    ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, params, kNoChecks));
  }
  JsonValue urgent;
  urgent["n"] = 100;
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::SetOptedIn, urgent, kNoChecks | kTaskUrgent));
  gate_.Open();
  manager_->WrapUp(false, 0);
  const auto processed = manager_->Processed();
  ASSERT_EQ(12u, processed.size());
  EXPECT_EQ(100, processed[1].params.GetMember("n").AsInt());
  EXPECT_TRUE(processed[1].params.GetMember("_urgent").AsBool());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, processed[2 + i].params.GetMember("n").AsInt());
}

// Quit comes only when the drain period is over, and then drops only events and heart beats.
// Once quitting, what is still queued is processed too (its events go to their files):
// nothing accepted is dropped.
TEST_F(TaskManagerTest, AfterTheDrainPeriodEventsAndHeartBeatsAreStillProcessed) {
  SetTiming(&TaskManager::Timings::closeTimeoutMs, 600);  // drain period 240 ms
  BlockWorker();
  for (TaskCommand command : {TaskCommand::TrackEvent, TaskCommand::HeartBeat,
                              TaskCommand::Initialize, TaskCommand::SetUserInformation}) {
    ASSERT_EQ(0, TaskManager::AddTask(command, JsonValue(), kNoChecks));
  }
  JsonValue options;
  options["unload"] = true;
  test::LogCapture log;
  std::thread unloader([&] { manager_->Unload(options); });
  // While the drain period runs, nothing is quitting yet.
  EXPECT_TRUE(WaitFor([&] { return log.Has("TaskManager.WrapUp: closing thread status"); }));
  EXPECT_FALSE(manager_->IsQuitSet());
  WaitFor([this] { return manager_->IsQuitSet(); });
  ASSERT_TRUE(manager_->IsQuitSet());
  gate_.Open();
  unloader.join();
  manager_->WrapUp(true, 5000);
  const std::vector<TaskCommand> expected = {TaskCommand::Update, TaskCommand::TrackEvent,
                                             TaskCommand::HeartBeat, TaskCommand::Initialize,
                                             TaskCommand::SetUserInformation};
  EXPECT_EQ(expected, manager_->Commands());
  EXPECT_FALSE(manager_->IsWorkerRunning());
}

// What a host tracked right before finalizing is written: nothing is dropped by the unload
// while the drain period lasts.
TEST_F(TaskManagerTest, EventsTrackedJustBeforeUnloadAreAllWritten) {
  manager_->passThrough = true;
  const std::string session = OpenSession();
  BlockWorker();
  for (int i = 0; i < 25; ++i) {
    JsonValue params = WithSession(session);
    params["event_name"] = "e" + std::to_string(i);
    ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::TrackEvent, params, kTaskAcceptParamsProduct));
  }
  test::LogCapture log;
  // Opened once the unload waits for the drain.
  std::thread opener([&] {
    WaitFor([&] { return log.Has("TaskManager.WrapUp: closing thread status"); });
    gate_.Open();
  });
  JsonValue options;
  options["unload"] = true;
  manager_->Unload(options);
  opener.join();
  EXPECT_TRUE(manager_->IsQuitSet());
  EXPECT_FALSE(manager_->IsWorkerRunning());
  EXPECT_EQ(25u, EventsOf("TrackEvent").size());
}

TEST_F(TaskManagerTest, WaitingWrapUpReturnsAtItsBoundWhenWorkNeverEnds) {
  SetTiming(&TaskManager::Timings::wrapUpPollMs, 50);
  test::FakeClock clock;
  BlockWorker();
  const u64 start = clock.TickMs();
  EXPECT_FALSE(manager_->WrapUp(false, 0));
  const u64 elapsed = clock.TickMs() - start;
  EXPECT_GE(elapsed, 5000u);
  EXPECT_LT(elapsed, 5100u);
  EXPECT_FALSE(manager_->IsQuitSet());
  EXPECT_TRUE(manager_->IsWorkerRunning());
}

// A clock that notes when quit was first seen set, in its own time.
class QuitWatchClock : public test::FakeClock {
 public:
  explicit QuitWatchClock(TaskManager* manager) : manager_(manager) {}
  void SleepMs(u64 ms) override {
    if (quitAt_ == 0 && manager_->IsQuitSet()) quitAt_ = TickMs();
    FakeClock::SleepMs(ms);
  }
  u64 quitAt() const { return quitAt_; }

 private:
  TaskManager* manager_;
  std::atomic<u64> quitAt_{0};
};

TEST_F(TaskManagerTest, ClosingWrapUpSetsQuitAfterTheDrainPeriodAndGivesUpAtItsBound) {
  SetTiming(&TaskManager::Timings::wrapUpPollMs, 50);
  BlockWorker();
  QuitWatchClock clock(manager_);
  const u64 start = clock.TickMs();
  EXPECT_FALSE(manager_->WrapUp(true, 0));
  const u64 elapsed = clock.TickMs() - start;
  ASSERT_NE(0u, clock.quitAt());
  EXPECT_GE(clock.quitAt() - start, 4000u);
  EXPECT_LE(clock.quitAt() - start, 4100u);
  EXPECT_GE(elapsed, 10000u);
  EXPECT_LT(elapsed, 10100u);
  EXPECT_TRUE(manager_->IsWorkerRunning());
}

TEST_F(TaskManagerTest, ClosingWrapUpReturnsOnceTheWorkerEnded) {
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, JsonValue(), kNoChecks));
  const auto start = Clock::now();
  EXPECT_TRUE(manager_->WrapUp(true, 0));
  EXPECT_LT(MsSince(start), 4000);
  EXPECT_FALSE(manager_->IsWorkerRunning());
  EXPECT_TRUE(manager_->IsQuitSet());
  EXPECT_EQ(1, manager_->Count());
}

// The worker ends; a task queued right then, by another thread, is still processed.
TEST_F(TaskManagerTest, NoTaskIsLostWhenQueuedAsTheWorkerEnds) {
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, JsonValue(), kNoChecks));
  std::atomic<bool> once{false};
  std::atomic<int> queuedResult{-1};
  manager_->SetWorkerEndHookForTesting([&] {
    if (once.exchange(true)) return;
    JsonValue params;
    params["late"] = true;
    std::thread late([&] {
      queuedResult = TaskManager::AddTask(TaskCommand::SetHostProduct, params, kNoChecks);
    });
    late.join();
  });
  EXPECT_TRUE(manager_->WrapUp(true, 0));
  EXPECT_EQ(0, queuedResult.load());
  EXPECT_EQ(0u, manager_->QueuedCount());
  const std::vector<TaskCommand> expected = {TaskCommand::Initialize, TaskCommand::SetHostProduct};
  EXPECT_EQ(expected, manager_->Commands());
  EXPECT_FALSE(manager_->IsWorkerRunning());
}

TEST_F(TaskManagerTest, ATaskAfterTheWorkerEndedStartsANewOneWithQuitCleared) {
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, JsonValue(), kNoChecks));
  JsonValue options;
  options["unload"] = true;
  manager_->Unload(options);
  ASSERT_FALSE(manager_->IsWorkerRunning());
  ASSERT_TRUE(TaskManager::IsQuitting());
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::TrackEvent, JsonValue(), kNoChecks));
  EXPECT_FALSE(TaskManager::IsQuitting());
  manager_->WrapUp(false, 0);
  EXPECT_EQ(2, manager_->Count());
  EXPECT_EQ(TaskCommand::TrackEvent, manager_->Commands().back());
}

TEST_F(TaskManagerTest, ClearPendingTasksDropsTheQueue) {
  BlockWorker();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, JsonValue(), kNoChecks));
  }
  JsonValue options;
  options["clearPendingTasks"] = true;
  options["doNotCloseThread"] = true;
  options["timeOut"] = 50;
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate_.Open();
  });
  manager_->Unload(options);
  opener.join();
  manager_->WrapUp(false, 0);
  EXPECT_EQ(1, manager_->Count());  // only the task that was already running
  EXPECT_TRUE(manager_->IsWorkerRunning());
  EXPECT_FALSE(manager_->IsQuitSet());
}

// Waits (kTaskWaitForCompletion): each way a wait ends.
TEST_F(TaskManagerTest, AWaitEndsAtOnceWhenTheCommandSentAndWroteNothing) {
  const auto start = Clock::now();
  EXPECT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, JsonValue(),
                                    kNoChecks | kTaskWaitForCompletion));
  EXPECT_LT(MsSince(start), 2000);
  ASSERT_EQ(1, manager_->Count());
  EXPECT_EQ("WaitDone", manager_->Processed()[0].params.GetMember("_callback").AsString());
  EXPECT_EQ(TaskManager::kWaitNothingOutstanding, TaskManager::GetWaitState());
}

TEST_F(TaskManagerTest, AWaitForAWrittenEventEndsOnWaitDone) {
  manager_->passThrough = true;
  std::atomic<i32> result{-1};
  std::thread waiter = StartWaitedTask(result);
  WaitFor([] { return TaskManager::GetWaitState() == TaskManager::kWaitWrittenToFile; });
  ASSERT_EQ(TaskManager::kWaitWrittenToFile, TaskManager::GetWaitState());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(-1, result.load());  // still waiting for the client service
  EXPECT_EQ(0, TaskManager::OnClientServiceCallback(R"({"_callback":"WaitDone"})"));
  waiter.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(1u, EventsOf("SetUserInformation").size());
}

TEST_F(TaskManagerTest, AWaitForAWrittenEventEndsOnItsReplyFile) {
  manager_->passThrough = true;
  std::atomic<i32> result{-1};
  std::thread waiter = StartWaitedTask(result);
  WaitFor([this] { return manager_->Count() > 0; });
  ASSERT_EQ(1, manager_->Count());
  const std::string file = manager_->Processed()[0].params.GetMember("_file").AsString();
  ASSERT_FALSE(file.empty());
  const FilePath reply = AppendPath(GetDataDirectory("TEST_JSON"), FilePath(file + ".json.rep"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(-1, result.load());
  ASSERT_TRUE(WriteStringToFile(reply, "{}", nullptr, nullptr));
  waiter.join();
  EXPECT_EQ(0, result.load());
  EXPECT_FALSE(PathExists(reply));  // taken away once seen
}

// A "_file" from the host that climbs out of the folders is replaced: the event stays in the
// central folder, and the wait neither takes nor deletes a reply file outside "TEST_JSON".
TEST_F(TaskManagerTest, AnUnsafeFileNameNeitherEscapesNorDeletesAnything) {
  manager_->passThrough = true;
  const FilePath outside = AppendPath(GetDataDirectory(nullptr), FilePath(L"victim.json.rep"));
  ASSERT_TRUE(WriteStringToFile(outside, "{}", nullptr, nullptr));
  JsonValue params;
  params["_file"] = "..\\victim";
  params["_timeout"] = 300;
  EXPECT_EQ(7, TaskManager::AddTask(TaskCommand::SetUserInformation, params,
                                    kNoChecks | kTaskWaitForCompletion));
  EXPECT_TRUE(PathExists(outside));
  const auto files = EventFiles();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(CentralFolder(), files[0].parent_path());
  EXPECT_EQ(std::string::npos, ReadEvent(files[0]).GetMember("_file").AsString().find(".."));
}

TEST_F(TaskManagerTest, AWaitHonoursItsTimeOutAndRelaunchesTheClientService) {
  manager_->passThrough = true;
  SetTiming(&TaskManager::Timings::shortRelaunchMs, 100);
  test::LogCapture log;
  JsonValue params;
  params["_timeout"] = 550;
  const auto start = Clock::now();
  EXPECT_EQ(7, TaskManager::AddTask(TaskCommand::SetUserInformation, params,
                                    kNoChecks | kTaskWaitForCompletion));
  const i64 elapsed = MsSince(start);
  EXPECT_GE(elapsed, 500);
  EXPECT_LT(elapsed, 5000);
  manager_->WrapUp(false, 0);
  int launches = 0;
  for (const auto& task : manager_->Processed()) {
    if (task.command == TaskCommand::LaunchClientService) {
      ++launches;
      EXPECT_TRUE(task.params.GetMember("force").AsBool());
      EXPECT_TRUE(task.params.GetMember("_urgent").AsBool());
    }
  }
  EXPECT_GE(launches, 3);
  EXPECT_LE(launches, 6);
  EXPECT_TRUE(log.Has("Wait failed for task:"));
}

// A task on the worker that queues a task and waits for it: the worker drains the queue from
// inside the wait instead of waiting for itself.
TEST_F(TaskManagerTest, AWaitOnTheWorkerDrainsTheQueueItself) {
  std::atomic<i32> nested{-1};
  u64 workerThread = 0;
  manager_->onProcess = [&](Task& task) {
    if (task.command != TaskCommand::SyncUserConsent) return;
    workerThread = GetCurrentTid();
    JsonValue params;
    params["_timeout"] = 5000;
    nested = TaskManager::AddTask(TaskCommand::SetOptedIn, params,
                                  kNoChecks | kTaskWaitForCompletion);
  };
  const auto start = Clock::now();
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::SyncUserConsent, JsonValue(), kNoChecks));
  ASSERT_TRUE(WaitFor([&] { return nested.load() != -1; }));
  EXPECT_EQ(0, nested.load());
  EXPECT_LT(MsSince(start), 4000);
  const auto processed = manager_->Processed();
  ASSERT_EQ(2u, processed.size());
  EXPECT_EQ(TaskCommand::SetOptedIn, processed[1].command);
  EXPECT_EQ(workerThread, processed[1].threadId);
}

// Kept as the library always did: a wait that the unload ends counts as success.
TEST_F(TaskManagerTest, AWaitEndedByTheUnloadCountsAsSuccess) {
  manager_->passThrough = true;
  test::LogCapture log;
  std::atomic<i32> result{-1};
  std::thread waiter = StartWaitedTask(result);
  WaitFor([] { return TaskManager::GetWaitState() == TaskManager::kWaitWrittenToFile; });
  JsonValue options;
  options["unload"] = true;
  manager_->Unload(options);
  waiter.join();
  EXPECT_EQ(0, result.load());
  EXPECT_TRUE(log.Has("Wait cancelled for task due to quit/unload:"));
}

TEST_F(TaskManagerTest, ClientServiceCallbackTable) {
  struct Case {
    const char* text;
    i32 result;
    TaskCommand queued;
  };
  const Case cases[] = {
      {R"({"_callback":"WaitDone"})", 0, TaskCommand::WaitDone},
      {R"({"_callback":"TestingCallbackDone","data":{}})", 0, TaskCommand::TestingCallbackDone},
      {R"({"_callback":"waitdone"})", 2, TaskCommand::None},
      {R"({"_callback":"Initialize"})", 2, TaskCommand::None},
      {R"({"other":1})", 2, TaskCommand::None},
      {"not json", 2, TaskCommand::None},
      {"", 2, TaskCommand::None},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int before = manager_->Count();
    EXPECT_EQ(c.result, TaskManager::OnClientServiceCallback(c.text));
    manager_->WrapUp(false, 0);
    if (c.queued == TaskCommand::None) {
      EXPECT_EQ(before, manager_->Count());
      EXPECT_TRUE(log.Has(std::string("invalid _callback: ") + c.text));
    } else {
      ASSERT_EQ(before + 1, manager_->Count());
      EXPECT_EQ(c.queued, manager_->Commands().back());
    }
  }
}

TEST_F(TaskManagerTest, WaitDoneFromTheClientServiceSetsStateTwo) {
  manager_->passThrough = true;
  TaskManager::SetWaitState(TaskManager::kWaitSentOverIpc);
  EXPECT_EQ(0, TaskManager::OnClientServiceCallback(R"({"_callback":"WaitDone"})"));
  manager_->WrapUp(false, 0);
  EXPECT_EQ(TaskManager::kWaitDoneReported, TaskManager::GetWaitState());
}

// A worker whose wind-up ran out of time at release keeps what it uses: the registry goes,
// the worker later ends inside live objects.
TEST_F(TaskManagerTest, AStuckWorkerAtReleaseKeepsItsManagers) {
  SetTiming(&TaskManager::Timings::closeTimeoutMs, 200);
  SetTiming(&TaskManager::Timings::releaseJoinMs, 50);
  manager_->passThrough = true;
  const std::string session = OpenSession();
  EventManager* events = EventManager::GetInstance();
  const std::wstring central = events->GetCentralFolder().Value();
  BlockWorker();
  ASSERT_EQ(0, TaskManager::AddTask(TaskCommand::Initialize, WithSession(session), 0));
  JsonValue options;
  options["unload"] = true;
  manager_->Unload(options);
  ASSERT_TRUE(manager_->IsWorkerRunning());
  SingletonManager::GetManager(kSingletonRelease);
  EXPECT_TRUE(TaskManager::HasAbandonedWorker());
  EXPECT_EQ(nullptr, TaskManager::GetInstance(kSingletonGetOnly));
  // Still alive, although the registry is gone: the worker goes on with them.
  EXPECT_TRUE(manager_->IsWorkerRunning());
  EXPECT_EQ(central, events->GetCentralFolder().Value());
  gate_.Open();
  WaitFor([this] { return !manager_->IsWorkerRunning(); });
  EXPECT_FALSE(manager_->IsWorkerRunning());
  EXPECT_FALSE(TaskManager::HasAbandonedWorker());
  // The open session was closed at release all the same.
  EXPECT_EQ(1u, EventsOf("CloseOpenSessions").size());
}

// Eight host threads queue while sessions open and close: every task is run or refused with
// its code, nothing stays queued, nothing deadlocks.
TEST_F(TaskManagerTest, EightThreadsQueueingWhileSessionsOpenAndClose) {
  constexpr int kThreads = 8;
  constexpr int kTasksPerThread = 1000;
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> runNow{0};
  std::atomic<int> badCodes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t + 1));
      SessionManager* sessions = SessionManager::GetInstance();
      std::vector<std::string> mine;
      for (int i = 0; i < kTasksPerThread; ++i) {
        const int pick = static_cast<int>(random() % 10);
        if (pick == 0 || mine.empty()) {
          JsonValue product = ValidProduct("Line" + std::to_string(t), std::to_string(i));
          mine.push_back(sessions->AddProduct(Product(&product), true));
        } else if (pick == 1) {
          sessions->RemoveProduct(mine.back());  // later tasks on it are refused
        }
        JsonValue params = WithSession(mine[random() % mine.size()]);
        const TaskCommand command =
            static_cast<TaskCommand>(1 + static_cast<int>(random() % kTaskCommandCount));
        const u32 flags = (pick == 2) ? kTaskRunNow : (pick == 3 ? kTaskUrgent : 0u);
        const i32 code = TaskManager::AddTask(command, params, flags);
        if (code == 0) {
          ++accepted;
          if (flags & kTaskRunNow) ++runNow;
        } else if (code == 3) {
          ++refused;
        } else {
          ++badCodes;
        }
        if (i % 100 == 0) TaskManager::OnClientServiceCallback(R"({"_callback":"WaitDone"})");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(manager_->WrapUp(true, 60000));
  EXPECT_EQ(0, badCodes.load());
  EXPECT_EQ(kThreads * kTasksPerThread, accepted.load() + refused.load());
  EXPECT_GT(refused.load(), 0);
  // Every accepted task ran, plus the WaitDone callbacks.
  EXPECT_EQ(accepted.load() + kThreads * (kTasksPerThread / 100), manager_->Count());
  EXPECT_EQ(0u, manager_->QueuedCount());
  EXPECT_GT(runNow.load(), 0);
}

}  // namespace
}  // namespace zel
