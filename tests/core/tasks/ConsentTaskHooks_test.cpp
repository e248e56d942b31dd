// Tests of the road between the task queue and the user's consent state.
#include <gtest/gtest.h>

#include "core/tasks/ConsentTaskHooks.h"
#include "core/events/TaskPolicy.h"
#include "policy/ConsentFiles.h"
#include "policy/UserConsentHooks.h"
#include "policy/UserConsentSDKCore.h"
#include "tests/core/RoadTestSupport.h"

namespace zel {
namespace {

using test::RecordingTaskManager;

class ConsentTaskHooksTest : public test::RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    manager_ = RecordingTaskManager::Install();
    ASSERT_NE(nullptr, manager_);
    hooks_ = std::make_unique<test::ScopedSeam<const UserConsentHooks*>>(&SetUserConsentHooks,
                                                                         nullptr);
    // The consent state itself answers, not the test's table.
    realPolicy_ = std::make_unique<test::ScopedSeam<TaskPolicyApi>>(&SetTaskPolicyApiForTesting,
                                                                    TaskPolicyApi{});
  }
  void TearDown() override {
    RoadTest::TearDown();
    realPolicy_.reset();
    hooks_.reset();
  }
  void WriteConsent(const std::string& preferences) {
    JsonValue info;
    info["user_id"] = "user1";
    ASSERT_TRUE(WriteStringToFile(GetUserInfoFilePath(), info.ToText().ToString(), nullptr, nullptr));
    ASSERT_TRUE(WriteStringToFile(GetUserConsentFilePath("user1"),
                                  "{\"preferences\": " + preferences + "}", nullptr, nullptr));
    UserConsentSDKCore::GetInstance()->Clear("test", true);
  }

  RecordingTaskManager* manager_ = nullptr;
  std::unique_ptr<test::ScopedSeam<const UserConsentHooks*>> hooks_;
  std::unique_ptr<test::ScopedSeam<TaskPolicyApi>> realPolicy_;
};

TEST_F(ConsentTaskHooksTest, AnOptedOutUserStopsTasksThatCheckConsent) {
  const std::string session = OpenSession();
  WriteConsent(R"([{"consentId":"A","optIn":false}])");
  EXPECT_EQ(4, TaskManager::AddTask(TaskCommand::TrackEvent, WithSession(session), 0));
  EXPECT_EQ(0, TaskManager::AddTask(TaskCommand::TrackEvent, WithSession(session),
                                    kTaskSkipOptOutCheck));
  WriteConsent(R"([{"consentId":"A","optIn":true}])");
  EXPECT_EQ(0, TaskManager::AddTask(TaskCommand::TrackEvent, WithSession(session), 0));
  manager_->WrapUp(false, 0);
  EXPECT_EQ(2, manager_->Count());
}

TEST_F(ConsentTaskHooksTest, ConsentChangesAreQueuedOnTheTaskQueue) {
  InstallConsentTaskHooks();
  WriteConsent(R"([{"consentId":"A","optIn":true}])");
  EXPECT_EQ(0u, UserConsentSDKCore::GetInstance()->SetOptedIn(
                    test::ParseJson(R"([{"consentId":"A","optIn":false}])")));
  manager_->WrapUp(false, 0);
  ASSERT_EQ(1, manager_->Count());
  EXPECT_EQ(TaskCommand::SetOptedIn, manager_->Commands()[0]);
  EXPECT_FALSE(ConsentIsTaskQueueQuitting());
  JsonValue options;
  options["unload"] = true;
  manager_->Unload(options);
  EXPECT_TRUE(ConsentIsTaskQueueQuitting());
}

}  // namespace
}  // namespace zel
