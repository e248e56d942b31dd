// What the rooms below the library get when nothing above installed its hooks: answers as if
// no task manager or handler existed, failure codes for what they asked to be done, no crash.
#include <gtest/gtest.h>

#include "core/common/MessageSink.h"
#include "core/common/TaskQueue.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "core/tasks/TaskManager.h"
#include "foundation/ResultCodes.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

TEST(UpperHooksTest, UninstalledTaskQueueAnswersAsNoTaskManager) {
  test::ScopedSeam<const TaskQueueHooks*> none(&SetTaskQueueHooks, nullptr);
  JsonValue params;
  params["session_id"] = "s";
  EXPECT_EQ(kResultInvalidArgs, QueueTask(TaskCommand::CloseOpenSessions, params, kTaskRunNow));
  EXPECT_TRUE(IsTaskQueueQuitting());
  EXPECT_FALSE(HasAbandonedTaskWorker());
  EXPECT_TRUE(WindUpTaskWorkerForRelease());
  SetTaskWaitState(kTaskWaitSentOverIpc);
  EXPECT_EQ(kResultNoHandler, PassClientServiceCallback("{\"_callback\": \"WaitDone\"}"));
  EXPECT_EQ(nullptr, TaskManager::GetInstance(kSingletonGetOnly)) << "nothing was made";
}

TEST(UpperHooksTest, UninstalledSinkAnswersAsNoHandler) {
  test::ScopedSeam<const MessageSink*> none(&SetMessageSink, nullptr);
  std::string reply = "untouched";
  EXPECT_FALSE(SinkProcessMessage("InternalMessageEnableBeacon", "{}", reply));
  EXPECT_EQ("untouched", reply);
  JsonValue out;
  EXPECT_FALSE(SinkSdkAnalyticsProduct("any", out));
  SinkFireEvent("OnGroupInfoUpdated", JsonValue());
  SinkFireEvent(nullptr, JsonValue());
  EXPECT_EQ(nullptr, ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOnly));
}

TEST(UpperHooksTest, InstalledTaskQueueReachesTheTaskManager) {
  test::ScopedSeam<const TaskQueueHooks*> none(&SetTaskQueueHooks, nullptr);
  InstallLibraryHooks();
  ASSERT_NE(nullptr, TaskManager::GetInstance(kSingletonGetOrCreate));
  EXPECT_FALSE(IsTaskQueueQuitting());
  // The task manager's own answer for a callback it does not take.
  EXPECT_EQ(kResultNoHandler, PassClientServiceCallback("{\"_callback\": \"Other\"}"));
  SetTaskWaitState(kTaskWaitWrittenToFile);
  EXPECT_EQ(static_cast<u32>(kTaskWaitWrittenToFile), TaskManager::GetWaitState());
  TaskManager::GetInstance(kSingletonRelease);
}

}  // namespace
}  // namespace zel
