// The task road with the real white-list filter behind it: what a TrackEvent task writes, the
// filtered-out count it carries, "IsCollectionEnabled", and testing folders from the testing
// manager.
#include <gtest/gtest.h>

#include <string>

#include "core/tasks/TaskManager.h"
#include "core/events/TaskPolicy.h"
#include "core/testing/TestingManager.h"
#include "platform/FileIo.h"
#include "policy/Product.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using test::ValidProduct;

constexpr const char* kWhitelist = R"({"version": 1, "expiration": -1,
    "experiment_dashboard_id": "dash-1", "experiment_collection_id": "col-1",
    "filtering": {"feature": [{"output": {"feature_name": "A.*"}}]}})";

class FilterTaskPolicyTest : public test::RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    // Consent as the fake answers it; every filter entry left to the real filter.
    TaskPolicyApi api;
    api.consentState = test::FakePolicy::Api().consentState;
    realFilter_ = std::make_unique<test::ScopedSeam<TaskPolicyApi>>(&SetTaskPolicyApiForTesting,
                                                                    api);
    product_ = ValidProduct();
    folder_ = Product(&product_).GetProductFolder();
  }
  void TearDown() override {
    realFilter_.reset();
    RoadTest::TearDown();
  }

  void WriteList(const FilePath& file, const std::string& text) {
    CreateDirectories(GetParentPath(file));
    ASSERT_TRUE(WriteStringToFile(file, text, nullptr, nullptr));
  }
  i32 Run(TaskCommand command, JsonValue params) {
    params.Merge(product_, false);
    params["_command"] = TaskManager::CommandName(command);
    Task task(command, params);
    return TaskManager::GetInstance()->ProcessTask(task);
  }
  JsonValue Feature(const std::string& session, const char* name) {
    JsonValue params = WithSession(session);
    params["facets"].Insert(JsonValue("feature"), -1, false);
    params["feature_name"] = name;
    params["feature_secret"] = "s";
    return params;
  }

  std::unique_ptr<test::ScopedSeam<TaskPolicyApi>> realFilter_;
  JsonValue product_;
  FilePath folder_;
};

TEST_F(FilterTaskPolicyTest, TrackEventGoesOutReducedAndCountsWhatWasDropped) {
  WriteList(AppendPath(folder_, FilePath(L"whitelist.json")), kWhitelist);
  const std::string session = OpenSession(product_);
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, Feature(session, "Alpha")));
  auto events = EventsOf("Enrich");
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(events[0].GetMember("feature_name").AsString(), "Alpha");
  EXPECT_FALSE(events[0].HasMember("feature_secret"));
  EXPECT_EQ(events[0].GetMember("experiment_collection_id").At(0).AsString(), "col-1");
  EXPECT_FALSE(events[0].HasMember("_pfc"));

  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, Feature(session, "beta")));
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, Feature(session, "gamma")));
  EXPECT_EQ(1u, EventsOf("Enrich").size());  // dropped: nothing written
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, Feature(session, "Apex")));
  events = EventsOf("Enrich");
  ASSERT_EQ(2u, events.size());
  int withCount = 0;
  for (const JsonValue& event : events) {
    if (event.HasMember("_pfc")) {
      ++withCount;
      EXPECT_EQ(event.GetMember("_pfc").AsInt(), 2);
    }
  }
  EXPECT_EQ(withCount, 1);
}

TEST_F(FilterTaskPolicyTest, WithoutAWhitelistEventsGoOutUnfiltered) {
  const std::string session = OpenSession(product_);
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, Feature(session, "beta")));
  auto events = EventsOf("TrackEvent");
  ASSERT_EQ(1u, events.size());
  EXPECT_TRUE(events[0].HasMember("feature_secret"));
}

TEST_F(FilterTaskPolicyTest, IsCollectionEnabledAnswersByTheWhitelist) {
  WriteList(AppendPath(folder_, FilePath(L"whitelist.json")), kWhitelist);
  JsonValue collected;
  collected["_moreData"]["feature_name"] = "Alpha";
  JsonValue filtered;
  filtered["_moreData"]["feature_name"] = "beta";
  EXPECT_EQ(0, Run(TaskCommand::IsCollectionEnabled, collected));
  EXPECT_EQ(9, Run(TaskCommand::IsCollectionEnabled, filtered));
  EXPECT_EQ(3, Run(TaskCommand::IsCollectionEnabled, JsonValue()));
  EXPECT_TRUE(EventFiles().empty());
}

TEST_F(FilterTaskPolicyTest, TestingFolderComesFromTheTestingManager) {
  FilePath testing = AppendPath(folder_, FilePath(L"testing"));
  WriteList(AppendPath(testing, FilePath(L"list.json")), kWhitelist);
  JsonValue flags;
  flags["product_id"] = Product(&product_).GetDefaultKey().ToString();
  flags["Testing_WhitelistFolder"] = testing.ToUtf8();
  ASSERT_EQ(0, TestingManager::SetTestingFlags(flags));
  const std::string session = OpenSession(product_);
  EXPECT_EQ(0, Run(TaskCommand::TrackEvent, Feature(session, "Alpha")));
  auto events = EventsOf("Enrich");
  ASSERT_EQ(1u, events.size());
  EXPECT_FALSE(events[0].HasMember("feature_secret"));
}

TEST_F(FilterTaskPolicyTest, UpdateEntitlementWithoutFilterAnswers0AndUnInitializeDropsData) {
  EXPECT_EQ(0, Run(TaskCommand::UpdateEntitlement, JsonValue()));
  WriteList(AppendPath(folder_, FilePath(L"whitelist.json")), kWhitelist);
  const std::string session = OpenSession(product_);
  Run(TaskCommand::TrackEvent, Feature(session, "Alpha"));
  // White lists without an entitlement rule: nothing to refresh.
  EXPECT_EQ(8, Run(TaskCommand::UpdateEntitlement, JsonValue()));
  EXPECT_TRUE(FilterRemoveProduct(Product(&product_).GetDefaultKey().ToString()));
  EXPECT_FALSE(FilterRemoveProduct(Product(&product_).GetDefaultKey().ToString()));
}

}  // namespace
}  // namespace zel
