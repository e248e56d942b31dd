// Tests of the session store.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <thread>

#include "core/sessions/SessionManager.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using test::ValidProduct;

class SessionManagerTest : public test::RoadTest {};

bool IsLowerCaseUuid(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !(std::isdigit(static_cast<unsigned char>(id[i])) ||
                                (id[i] >= 'a' && id[i] <= 'f'))) {
      return false;
    }
  }
  return true;
}

TEST_F(SessionManagerTest, SessionIdsAreUniqueLowerCaseUuids) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string id = OpenSession(ValidProduct("Line", std::to_string(i)));
    EXPECT_TRUE(IsLowerCaseUuid(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(50u, ids.size());
  // A removed id is never handed out again, and the same product gets a new one.
  const std::string first = OpenSession(ValidProduct("Again"));
  ASSERT_TRUE(SessionManager::GetInstance()->RemoveProduct(first));
  EXPECT_NE(first, OpenSession(ValidProduct("Again")));
}

TEST_F(SessionManagerTest, AnEqualProductFindsItsSessionAndSaysItWasNotCreated) {
  JsonValue product = ValidProduct();
  SessionManager* sessions = SessionManager::GetInstance();
  bool created = false;
  const std::string id = sessions->AddProduct(Product(&product), true, &created);
  EXPECT_TRUE(created);
  JsonValue same = ValidProduct();
  same["product_name"] = "other name";  // not one of the compared parts
  EXPECT_EQ(id, sessions->AddProduct(Product(&same), true, &created));
  EXPECT_FALSE(created);
  EXPECT_TRUE(sessions->FindSession(Product(&same)));
  JsonValue different = ValidProduct("Line", "B2");
  EXPECT_EQ("", sessions->AddProduct(Product(&different), false, &created));
  EXPECT_FALSE(created);
  EXPECT_NE(id, sessions->AddProduct(Product(&different), true, &created));
  EXPECT_TRUE(created);
}

// Two initializations of one product at the same time: exactly one of them made the session.
TEST_F(SessionManagerTest, ConcurrentInitializationsOfOneProductCreateOnce) {
  SessionManager* sessions = SessionManager::GetInstance();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> createdCount{0};
    std::set<std::string> ids;
    std::mutex idsMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        JsonValue product = ValidProduct("Race", std::to_string(round));
        bool created = false;
        const std::string id = sessions->AddProduct(Product(&product), true, &created);
        if (created) ++createdCount;
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.insert(id);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(1, createdCount.load());
    EXPECT_EQ(1u, ids.size());
  }
}

TEST_F(SessionManagerTest, GetSessionIdHostIdOverSmallestIdOverNone) {
  SessionManager* sessions = SessionManager::GetInstance();
  std::string out = "unchanged";
  EXPECT_EQ(10, sessions->GetSessionId(out));
  EXPECT_EQ("unchanged", out);
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.insert(OpenSession(ValidProduct("L", std::to_string(i))));
  EXPECT_EQ(0, sessions->GetSessionId(out));
  EXPECT_EQ(*ids.begin(), out);
  const std::string host = *ids.rbegin();
  EXPECT_EQ(0, sessions->SetHostProduct(host));
  EXPECT_EQ(0, sessions->GetSessionId(out));
  EXPECT_EQ(host, out);
  EXPECT_EQ(3, sessions->SetHostProduct("no-such-session"));
  EXPECT_EQ(0, sessions->GetSessionId(out));
  EXPECT_EQ(host, out);  // unchanged by the unknown id
  ASSERT_TRUE(sessions->RemoveProduct(host));
  EXPECT_EQ(0, sessions->GetSessionId(out));
  EXPECT_EQ(*ids.begin(), out);  // removing the host session cleared it
  EXPECT_FALSE(sessions->RemoveProduct(host));
}

TEST_F(SessionManagerTest, ProductAndSessionData) {
  SessionManager* sessions = SessionManager::GetInstance();
  const std::string id = OpenSession();
  JsonValue out;
  ASSERT_TRUE(sessions->GetProduct(id, out));
  EXPECT_EQ("Line", out.GetMember("product_line_name").AsString());
  EXPECT_EQ("B", out.GetMember("product_build_id").AsString());
  JsonValue none;
  EXPECT_FALSE(sessions->GetProduct("unknown", none));

  EXPECT_EQ(0, sessions->SetSessionDataKeyValue(id, "k", JsonValue("v")));
  JsonValue value;
  EXPECT_EQ(0, sessions->GetSessionDataValue(id, "k", value));
  EXPECT_EQ("v", value.AsString());
  EXPECT_EQ(0, sessions->SetSessionDataKeyValue(id, "k", JsonValue()));
  EXPECT_EQ(0, sessions->GetSessionDataValue(id, "k", value));
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(3, sessions->SetSessionDataKeyValue("unknown", "k", JsonValue(1)));
  EXPECT_EQ(3, sessions->GetSessionDataValue("unknown", "", value));
  JsonValue record;
  EXPECT_EQ(0, sessions->GetSessionDataValue(id, "", record));
  EXPECT_TRUE(record.GetMember("session_start_time").AsInt64() > 0);
  EXPECT_TRUE(record.GetMember("active_idle_metrics").HasMember("machine"));

  JsonValue group;
  group["user_hub_id"] = "h";
  EXPECT_TRUE(sessions->SetGroupInfo(id, group));
  JsonValue readBack;
  EXPECT_TRUE(sessions->GetGroupInfo(id, readBack));
  EXPECT_EQ(group, readBack);
  EXPECT_FALSE(sessions->GetGroupInfo("unknown", readBack));
  EXPECT_FALSE(sessions->SetGroupInfo("unknown", group));

  JsonValue params = WithSession(id);
  EXPECT_TRUE(sessions->AttachSessionData(params, false));
  EXPECT_EQ("Line", params.GetMember("_sessionData").GetMember("product_line_name").AsString());
  sessions->DropSessionData(params);
  EXPECT_FALSE(params.HasMember("_sessionData"));
  JsonValue crash = WithSession(id);
  EXPECT_TRUE(sessions->AttachSessionData(crash, true));
  EXPECT_FALSE(crash.HasMember("_sessionData"));  // a crash drops it again at once
  JsonValue stranger = WithSession("unknown");
  EXPECT_FALSE(sessions->AttachSessionData(stranger, false));
  EXPECT_FALSE(stranger.HasMember("_sessionData"));
}

TEST_F(SessionManagerTest, HeartBeatThrottleAnswers) {
  SessionManager* sessions = SessionManager::GetInstance();
  const std::string id = OpenSession();
  JsonValue beat = WithSession(id);
  beat["_type"] = "user";
  EXPECT_EQ(0, sessions->HeartBeat(beat));
  EXPECT_EQ(8, sessions->HeartBeat(beat));
  beat["_type"] = "machine";
  EXPECT_EQ(0, sessions->HeartBeat(beat));
  beat["_type"] = "other";
  EXPECT_EQ(3, sessions->HeartBeat(beat));
  EXPECT_EQ(3, sessions->HeartBeat(WithSession("unknown")));
}

// At release, sessions still open are closed with one "CloseOpenSessions" file, written at
// once, and one warning.
TEST_F(SessionManagerTest, ReleaseWithOpenSessionsWritesTheCloseFileOnce) {
  test::LogCapture log;
  JsonValue product = ValidProduct();
  product["_sdk_api_version"] = "6.1.0.0";
  const std::string versioned = OpenSession(product);
  const std::string plain = OpenSession(ValidProduct("Second"));
  SessionManager::GetInstance(kSingletonRelease);
  const auto events = EventsOf("CloseOpenSessions");
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(1u, EventFiles().size());
  EXPECT_EQ(1u, log.Matching("Sessions are still open.").size());
  // The version of the first record (in id order) travels with it.
  EXPECT_EQ(versioned < plain ? "6.1.0.0" : "7.0.4.0",
            events[0].GetMember("_sdk_api_version").AsString());
  const std::string file = EventFiles()[0].filename().string();
  EXPECT_NE(std::string::npos, file.find("_i")) << file;
  // Nothing open: nothing written.
  SessionManager::GetInstance();
  SessionManager::GetInstance(kSingletonRelease);
  EXPECT_EQ(1u, EventFiles().size());
}

TEST_F(SessionManagerTest, CloseFileCarriesTheLibraryVersionWhenTheSessionHasNone) {
  OpenSession();
  SessionManager::GetInstance(kSingletonRelease);
  const auto events = EventsOf("CloseOpenSessions");
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("7.0.4.0", events[0].GetMember("_sdk_api_version").AsString());
}

TEST_F(SessionManagerTest, BeaconStateOfSessions) {
  SessionManager* sessions = SessionManager::GetInstance();
  const std::string id = OpenSession();
  JsonValue params = WithSession(id);
  EXPECT_FALSE(sessions->IsBeaconEnabled(params));
  EXPECT_FALSE(sessions->IsBeaconEnabledForOssivo(JsonValue()));
  params["enable"] = true;
  params["_moreData"]["doNotUseOssivo"] = true;
  EXPECT_EQ(0, sessions->SetBeaconState(params));
  EXPECT_TRUE(sessions->IsBeaconEnabled(params));
  EXPECT_FALSE(sessions->IsBeaconEnabledForOssivo(JsonValue()));
  JsonValue any;
  any["anySession"] = false;
  EXPECT_TRUE(sessions->IsBeaconEnabledForOssivo(any));
  EXPECT_EQ(3, sessions->SetBeaconState(WithSession("unknown")));
}

}  // namespace
}  // namespace zel
