// Tests of the task commands: which handler each command runs, and what the special ones do.
#include <gtest/gtest.h>

#include <new>
#include <set>

#include "core/events/EventManager.h"
#include "core/tasks/TaskManager.h"
#include "core/testing/TestingManager.h"
#include "foundation/ResultCodes.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {
// The size whose non-throwing allocations fail on this thread (0: none): a manager's
// creation failing for want of memory.
thread_local std::size_t t_failingNothrowSize = 0;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size != 0 && size == t_failingNothrowSize) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace zel {
namespace {

using test::FakePolicy;
using test::ValidProduct;

class TaskCommandsTest : public test::RoadTest {
 protected:
  // Runs one task of the command through the real command map on this thread.
  i32 Run(TaskCommand command, JsonValue params) {
    params["_command"] = TaskManager::CommandName(command);
    Task task(command, params);
    return TaskManager::GetInstance()->ProcessTask(task);
  }
};

TEST_F(TaskCommandsTest, EveryCommandsHandler) {
  const std::pair<TaskCommand, const char*> special[] = {
      {TaskCommand::UnInitialize, "UnInitializeHandler"},
      {TaskCommand::IsCollectionEnabled, "IsCollectionEnabledHandler"},
      {TaskCommand::HeartBeat, "HeartBeatHandler"},
      {TaskCommand::TrackEvent, "TrackEventHandler"},
      {TaskCommand::OnCrash, "OnCrashHandler"},
      {TaskCommand::CloseOpenSessions, "CloseOpenSessionsHandler"},
      {TaskCommand::UpdateEntitlement, "UpdateEntitlementHandler"},
      {TaskCommand::WaitDone, "WaitDoneHandler"},
      {TaskCommand::TestingCallbackDone, "TestingCallbackDoneHandler"},
      {TaskCommand::LaunchClientService, "LaunchClientServiceHandler"},
      {TaskCommand::SetGroupInformation, "SetGroupInformationHandler"},
      {TaskCommand::SetDADialogShown, "ConsentChangeHandler"},
      {TaskCommand::SetOptedIn, "ConsentChangeHandler"},
      {TaskCommand::SetHostProduct, "SetHostProductHandler"},
  };
  TaskManager* manager = TaskManager::GetInstance();
  std::set<i32> seen;
  for (const auto& [command, handler] : special) {
    EXPECT_EQ(handler, manager->HandlerNameFor(command)) << TaskManager::CommandName(command);
    seen.insert(static_cast<i32>(command));
  }
  for (i32 number = 0; number <= 30; ++number) {
    if (seen.count(number)) continue;
    EXPECT_EQ("DefaultHandler", manager->HandlerNameFor(static_cast<TaskCommand>(number)))
        << number;
  }
}

// The default handler makes an event of the parameters; commands without a handler of their
// own, and unknown numbers, take it.
TEST_F(TaskCommandsTest, DefaultHandlerWritesTheEventWithTheFileMark) {
  const std::string session = OpenSession();
  EXPECT_EQ(0, Run(TaskCommand::Update, WithSession(session)));
  EXPECT_EQ(0, Run(TaskCommand::SetUserInformation, WithSession(session)));
  EXPECT_EQ(0, Run(static_cast<TaskCommand>(99), WithSession(session)));
  const auto files = EventFiles();
  ASSERT_EQ(3u, files.size());
  int marked = 0;
  for (const auto& file : files) {
    if (file.filename().string().find(session + "_i") == 0) ++marked;
  }
  EXPECT_EQ(1, marked);  // SetUserInformation only
}

TEST_F(TaskCommandsTest, TrackEventGoesOutUnfilteredFilteredOrNotAtAll) {
  const std::string session = OpenSession();
  FakePolicy::FilterMode() = 0;  // not ready
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, WithSession(session)));
  auto events = EventsOf("TrackEvent");
  ASSERT_EQ(1u, events.size());
  EXPECT_FALSE(events[0].HasMember("filtered"));

  FakePolicy::FilterMode() = 2;  // rejects
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, WithSession(session)));
  EXPECT_EQ(1u, EventFiles().size());

  FakePolicy::FilterMode() = 1;  // passes, with its own output
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, WithSession(session)));
  events = EventsOf("Enrich");
  ASSERT_EQ(1u, events.size());
  EXPECT_TRUE(events[0].GetMember("filtered").AsBool());
  EXPECT_EQ(2u, EventFiles().size());
}

TEST_F(TaskCommandsTest, CommandsThatWriteNothing) {
  FakePolicy::CollectionResult() = 9;
  EXPECT_EQ(9, Run(TaskCommand::IsCollectionEnabled, JsonValue()));
  EXPECT_EQ(8, Run(TaskCommand::UpdateEntitlement, ValidProduct()));
  EXPECT_EQ(4, Run(TaskCommand::LaunchClientService, JsonValue()));  // no client service here
  EXPECT_EQ(2, Run(TaskCommand::TestingCallbackDone, JsonValue()));  // nobody waits for data
  TaskManager::SetWaitState(TaskManager::kWaitSentOverIpc);
  EXPECT_EQ(0, Run(TaskCommand::WaitDone, JsonValue()));
  EXPECT_EQ(TaskManager::kWaitDoneReported, TaskManager::GetWaitState());
  // A heart beat of a session that went away meanwhile.
  EXPECT_EQ(0, Run(TaskCommand::HeartBeat, WithSession("gone")));
  EXPECT_TRUE(EventFiles().empty());
}

TEST_F(TaskCommandsTest, ConsentChangesCarryAFreshAcknowledgement) {
  const std::string session = OpenSession();
  EXPECT_EQ(0, Run(TaskCommand::SetOptedIn, WithSession(session)));
  EXPECT_EQ(0, Run(TaskCommand::SetOptedIn, WithSession(session)));
  EXPECT_EQ(0, Run(TaskCommand::SetDADialogShown, WithSession(session)));
  std::set<std::string> acks;
  for (const auto& file : EventFiles()) {
    const std::string ack = ReadEvent(file).GetMember("_ipc_ack").AsString();
    EXPECT_EQ(36u, ack.size());
    acks.insert(ack);
  }
  EXPECT_EQ(3u, acks.size());
}

TEST_F(TaskCommandsTest, GroupInformationIsStoredAndStillSentForAnUnknownSession) {
  const std::string session = OpenSession();
  JsonValue params = WithSession(session);
  params["user_hub_id"] = "hub";
  params["user_project_urn"] = 5;
  params["unrelated"] = "x";
  EXPECT_EQ(0, Run(TaskCommand::SetGroupInformation, params));
  JsonValue group;
  ASSERT_TRUE(SessionManager::GetInstance()->GetGroupInfo(session, group));
  EXPECT_EQ(test::ParseJson(R"({"user_hub_id":"hub","user_project_urn":5})"), group);
  EXPECT_EQ(0, Run(TaskCommand::SetGroupInformation, WithSession("unknown")));
  EXPECT_EQ(2u, EventsOf("SetGroupInformation").size());
}

TEST_F(TaskCommandsTest, UnInitializeDropsTheFilterDataAndTheSessionData) {
  const std::string session = OpenSession();
  JsonValue params = ValidProduct();
  params["session_id"] = session;
  SessionManager::GetInstance()->AttachSessionData(params, false);
  ASSERT_TRUE(params.HasMember("_sessionData"));
  EXPECT_EQ(0, Run(TaskCommand::UnInitialize, params));
  ASSERT_EQ(1u, FakePolicy::RemovedKeys().size());
  EXPECT_EQ("Line&1&M&B", FakePolicy::RemovedKeys()[0]);
  const auto events = EventsOf("UnInitialize");
  ASSERT_EQ(1u, events.size());
  EXPECT_FALSE(events[0].HasMember("_sessionData"));
}

TEST_F(TaskCommandsTest, CrashAndClosingFilesAreWrittenDirectly) {
  const std::string session = OpenSession();
  EXPECT_EQ(0, Run(TaskCommand::OnCrash, WithSession(session)));
  EXPECT_EQ(0, Run(TaskCommand::CloseOpenSessions, JsonValue()));
  EXPECT_EQ(1u, EventsOf("OnCrash").size());
  EXPECT_EQ(1u, EventsOf("CloseOpenSessions").size());
  for (const auto& file : EventFiles()) EXPECT_FALSE(ReadEvent(file).HasMember("_fileFullPath"));
}

// A manager that cannot be created fails the command, logged, instead of being dereferenced.
TEST_F(TaskCommandsTest, AnEventManagerThatCannotBeCreatedFailsTheCommand) {
  const std::string session = OpenSession();
  TaskManager::GetInstance();
  ASSERT_EQ(nullptr, EventManager::GetInstance(kSingletonGetOnly));
  const TaskCommand commands[] = {TaskCommand::Update, TaskCommand::UnInitialize,
                                  TaskCommand::OnCrash, TaskCommand::CloseOpenSessions,
                                  TaskCommand::LaunchClientService, TaskCommand::SetHostProduct};
  test::LogCapture log;
  t_failingNothrowSize = sizeof(EventManager);
  for (TaskCommand command : commands) {
    EXPECT_EQ(kResultInvalidArgs, Run(command, WithSession(session)))
        << TaskManager::CommandName(command);
  }
  t_failingNothrowSize = 0;
  EXPECT_TRUE(log.Has("the manager could not be created"));
  EXPECT_EQ(nullptr, EventManager::GetInstance(kSingletonGetOnly));
  EXPECT_TRUE(EventFiles().empty());
}

}  // namespace
}  // namespace zel
