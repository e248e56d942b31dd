// The SDK's own analytics through the loaded DLL: its pseudo session's start and end, and
// tracking that races the end of the last host session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "tests/dll/TrackLibraryTest.h"

namespace zel::test {
namespace {

using nlohmann::json;

class SdkAnalytics : public TrackLibraryTest {
 protected:
  int Record(const std::string& api) {
    return Code("SendSDKAnalytics", {{"_msg", "TrackAPI"},
                                     {"_api_name", api},
                                     {"_module_name", "Core"},
                                     {"_nCalls", 1}});
  }
  // The events of a command that belong to the SDK's own product.
  std::vector<json> OwnEvents(const std::string& command) { return Written(command, "ZEL-SDK"); }
};

TEST_F(SdkAnalytics, ThePseudoSessionStartsOnceAndEndsWithTheLastHostSession) {
  const std::string host = OpenHostSession();
  ASSERT_EQ(0, Record("First"));
  ASSERT_EQ(0, Record("Second"));
  ASSERT_TRUE(WaitFor([&] { return OwnEvents("Initialize").size() == 1; }));
  const std::string own = OwnEvents("Initialize")[0].value("session_id", std::string());
  ASSERT_FALSE(own.empty());
  EXPECT_NE(host, own);

  ASSERT_EQ(0, Code("UnInitialize", {{"session_id", host}}));
  std::vector<json> closes;
  ASSERT_TRUE(WaitFor([&] { return (closes = OwnEvents("UnInitialize")).size() == 1; }));
  EXPECT_EQ(own, closes[0].value("session_id", std::string()));
  EXPECT_EQ("ZEL-SDK2026", closes[0].value("product_name", std::string()));
  // Its module was announced at once, and its counts went as its last upload, both under its
  // own id.
  std::vector<std::string> components;
  for (const json& upload : OwnEvents("TrackAPI")) {
    EXPECT_EQ(own, upload.value("session_id", std::string()));
    const std::string component = upload.value("_component_id", std::string());
    components.push_back(component);
    if (component == "microevent") {
      EXPECT_EQ(2u, upload["_track_session_data"][own]["_track_events_data"].size());
    }
  }
  std::sort(components.begin(), components.end());
  EXPECT_EQ((std::vector<std::string>{"microevent", "module"}), components);
  EXPECT_EQ(1u, OwnEvents("Initialize").size());
}

// A recording that announces a new module queues a task whose session check asks the SDK's own
// analytics about the unknown session, while the end of the last host session holds the
// analytics and uploads the counts. Neither may wait for the other.
TEST_F(SdkAnalytics, TrackingANewModuleRacesTheLastUnInitializeWithoutAHang) {
  constexpr int kRounds = 15;
  constexpr int kCalls = 150;
  auto race = std::async(std::launch::async, [&] {
    for (int round = 0; round < kRounds; ++round) {
      const std::string host = OpenHostSession();
      if (Record("Open") != 0) return false;
      std::atomic<bool> go{false};
      auto tracking = std::async(std::launch::async, [&] {
        while (!go.load()) {
        }
        for (int i = 0; i < kCalls; ++i) {
          const std::string module = "M" + std::to_string(round) + "-" + std::to_string(i);
          core.TrackAPI("a-session-of-no-one", 1, 1, 1, "call", module.c_str(), nullptr);
        }
      });
      go = true;
      core.Send("UnInitialize", {{"session_id", host}});
      tracking.get();
    }
    return true;
  });
  if (race.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The threads hang on each other's locks and cannot be ended: end the process, so that
    // the run reports the failure now instead of at its time-out.
    ADD_FAILURE() << "tracking and UnInitialize hang on each other";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  EXPECT_TRUE(race.get());
  EXPECT_EQ(static_cast<size_t>(kRounds), OwnEvents("UnInitialize").size());
}

}  // namespace
}  // namespace zel::test
