// Tests of the SDK's own analytics: its pseudo product, the pseudo session's life and the
// records it passes to the track module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/track/ZELSDKAnalyticsManager.h"
#include "core/track/ZELTrackModule.h"
#include "tests/core/TrackTestSupport.h"

namespace zel {
namespace {

using test::ParseJson;

class ZELSDKAnalyticsManagerTest : public test::TrackTest {
 protected:
  // The pseudo session's counts as a crash report would carry them.
  static JsonValue CountsOf(const std::string& session) {
    JsonValue out;
    ZELTrackModule::GetInstance()->GetDataToUpload(&out, &session);
    return out.GetMember("_track_session_data").GetMember(session).GetMember("_track_events_data");
  }

  ZELSDKAnalyticsManager analytics_;
};

TEST_F(ZELSDKAnalyticsManagerTest, ThePseudoProduct) {
  JsonValue params;
  analytics_.StartSession(params);
  struct Member {
    const char* name;
    const char* value;
  } members[] = {
      {"product_line_name", "ZEL-SDK"},
      {"product_release_id", "2026"},
      {"product_master_id", ZELSDKAnalyticsManager::kProductGuid},
      {"product_build_id", "7.0.4.0"},
      {"product_name", "ZEL-SDK2026"},
      {"product_id_provider", "upi1"},
  };
  for (const Member& member : members) {
    EXPECT_EQ(member.value, params.GetMember(member.name).AsString()) << member.name;
  }
  const std::string guid = ZELSDKAnalyticsManager::kProductGuid;
  ASSERT_EQ(38u, guid.size());
  EXPECT_EQ('{', guid.front());
  EXPECT_EQ('}', guid.back());
  for (char c : guid) EXPECT_FALSE(c >= 'A' && c <= 'F') << guid;
  EXPECT_EQ(36u, params.GetMember("session_id").AsString().size());
}

TEST_F(ZELSDKAnalyticsManagerTest, TheFirstRecordOpensThePseudoSessionOnce) {
  JsonValue first = ParseJson(R"({"_msg":"TrackAPI","session_id":"host-session","_callType":1,
      "_nCalls":2,"_duration":30,"_api_name":"Open","_module_name":"UI"})");
  ASSERT_EQ(0, analytics_.SendSDKAnalytics(first));
  const std::string session = first.GetMember("session_id").AsString();
  EXPECT_NE("host-session", session);  // the caller's id is replaced
  JsonValue second = ParseJson(R"({"_msg":"TrackAPI","_callType":1,"_nCalls":1,"_api_name":"Open",
      "_module_name":"UI","_moreData":{"component_metrics":{"k":1}}})");
  ASSERT_EQ(0, analytics_.SendSDKAnalytics(second));
  EXPECT_EQ(session, second.GetMember("session_id").AsString());

  const std::vector<JsonValue> initializes = ParamsOf(TaskCommand::Initialize);
  ASSERT_EQ(1u, initializes.size());
  EXPECT_EQ(session, initializes[0].GetMember("session_id").AsString());
  EXPECT_EQ("ZEL-SDK", initializes[0].GetMember("product_line_name").AsString());
  EXPECT_EQ("Open", initializes[0].GetMember("_api_name").AsString());  // the first record's own

  JsonValue out;
  ZELTrackModule::GetInstance()->GetDataToUpload(&out, &session);
  const JsonValue& counted = out.GetMember("_track_session_data").GetMember(session);
  const JsonValue& open = counted.GetMember("_track_events_data").At(0);
  EXPECT_EQ(3, open.GetMember("total_count").AsInt());
  EXPECT_DOUBLE_EQ(0.03, open.GetMember("total_duration").AsDouble());
  EXPECT_EQ("UI", open.GetMember("api_module_name").AsString());
  EXPECT_EQ("External", open.GetMember("api_module_type").AsString());
  EXPECT_EQ(ParseJson(R"({"k":1})"), counted.GetMember("component_metrics"));
}

TEST_F(ZELSDKAnalyticsManagerTest, RecordKinds) {
  struct Case {
    const char* input;
    i32 expected;
  } cases[] = {
      {R"({"_msg":"AddMetricValue","_event_name":"Load","_module_name":"Core",
          "_metric_name":"ms","_metric_value":5,"_aggregation_type":1})", 0},
      {R"({"_msg":"AddMetricValue","_event_name":"Load","_module_name":"Core",
          "_metric_name":"ms","_metric_value":7,"_aggregation_type":1})", 0},
      {R"({"_msg":"IsOptedIn"})", 8},
      {R"({"_msg":"SendSDKAnalytics"})", 8},
      {R"({})", 8},
  };
  std::string session;
  for (const Case& c : cases) {
    JsonValue input = ParseJson(c.input);
    EXPECT_EQ(c.expected, analytics_.SendSDKAnalytics(input)) << c.input;
    // Every kind opens (or keeps) the pseudo session.
    if (session.empty()) session = input.GetMember("session_id").AsString();
    EXPECT_EQ(session, input.GetMember("session_id").AsString()) << c.input;
  }
  const JsonValue events = CountsOf(session);
  ASSERT_EQ(1, events.Size());
  EXPECT_EQ(12, events.At(0).GetMember("metrics").At(0).GetMember("value").AsInt());
  EXPECT_EQ(1u, ParamsOf(TaskCommand::Initialize).size());
}

TEST_F(ZELSDKAnalyticsManagerTest, ClosingEndsThePseudoSessionUnderItsOldId) {
  EXPECT_EQ(0, analytics_.CloseSession());  // none open: nothing queued
  tasks_->WrapUp(false, 0);
  EXPECT_TRUE(tasks_->Processed().empty());

  JsonValue input = ParseJson(R"({"_msg":"TrackAPI","_nCalls":1,"_api_name":"A"})");
  ASSERT_EQ(0, analytics_.SendSDKAnalytics(input));
  const std::string old = input.GetMember("session_id").AsString();
  JsonValue product;
  EXPECT_TRUE(analytics_.GetProduct(old, product));
  EXPECT_EQ("ZEL-SDK2026", product.GetMember("product_name").AsString());
  EXPECT_FALSE(analytics_.GetProduct("another", product));

  EXPECT_EQ(0, analytics_.CloseSession());
  EXPECT_FALSE(analytics_.GetProduct(old, product));
  const std::vector<JsonValue> closes = ParamsOf(TaskCommand::UnInitialize);
  ASSERT_EQ(1u, closes.size());
  EXPECT_EQ(old, closes[0].GetMember("session_id").AsString());
  EXPECT_EQ("ZEL-SDK", closes[0].GetMember("product_line_name").AsString());
  // The counts were taken for the last upload; the next record opens a new session.
  EXPECT_EQ(0, CountsOf(old).Size());
  JsonValue next = ParseJson(R"({"_msg":"TrackAPI","_nCalls":1,"_api_name":"A"})");
  ASSERT_EQ(0, analytics_.SendSDKAnalytics(next));
  EXPECT_NE(old, next.GetMember("session_id").AsString());
  EXPECT_EQ(2u, ParamsOf(TaskCommand::Initialize).size());
}

}  // namespace
}  // namespace zel
