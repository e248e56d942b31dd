// The white-list filter as a host sees it through the loaded DLL: a tracked event goes out
// reduced to what the product's white list allows, "IsCollectionEnabled" answers by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Puts a white list on disk for a product, opens a session for that product and checks which
// events survive. The list lets a feature through when its status is "ok", and then only a name
// that matches "A.*" and a size of any value. Tracked events are read back from their files after
// a flush, while "IsCollectionEnabled" gives its verdict in the return code and leaves no event.
constexpr const char* kWhitelist = R"({"version": 1, "expiration": -1,
    "experiment_dashboard_id": "dash-1", "experiment_collection_id": "col-1",
    "filtering": {"feature": [{"conditions": "status == ok",
                               "output": {"feature_name": "A.*", "feature_size": ".*"}}]}})";

class FilterMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profile.active());
    // The product's folder under the SDK data folder: line, release, master and build id.
    json product = TestProduct();
    std::filesystem::path folder = std::filesystem::path(profile.DataFolder());
    // The order of the parts is the nesting of the folders: Demo, then 2026, then the master
    // identifier, then 1.0.0.
    for (const char* part : {"product_line_name", "product_release_id", "product_master_id",
                             "product_build_id"}) {
      folder /= product[part].get<std::string>();
    }
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before "Initialize" is sent.
    std::ofstream(folder / "whitelist.json", std::ios::binary) << kWhitelist;
    ASSERT_TRUE(core.ok());
    json reply = core.Send("Initialize", product);
    ASSERT_EQ(0, CoreLibrary::Code(reply));
    session = reply["session_id"].get<std::string>();
  }
  // "feature_secret" is not among the outputs of the white list, so it must be missing from
  // whatever goes out.
  json Feature(const char* name, const char* status = "ok", bool sized = true) {
    json event = {{"session_id", session}, {"facets", {"feature"}}, {"status", status},
                  {"feature_name", name}, {"feature_secret", "s"}};
    if (sized) event["feature_size"] = 3;
    return event;
  }
  int Code(const char* name, const json& input) {
    return CoreLibrary::Code(core.Send(name, input));
  }

  ProfileScope profile;
  CoreLibrary core;
  std::string session;
};

TEST_F(FilterMessages, TrackedEventGoesOutReducedByTheWhitelist) {
  ASSERT_EQ(0, Code("TrackEvent", Feature("Alpha")));
  // The size is left out on purpose: its pattern accepts any value, so only an event with neither
  // a matching name nor a size has nothing to pass.
  ASSERT_EQ(0, Code("TrackEvent", Feature("beta", "ok", false)));  // nothing passes
  ASSERT_EQ(0, Code("TrackEvent", Feature("Alpha", "failed")));  // its condition fails
  ASSERT_EQ(0, Code("TrackEvent", Feature("Apex")));
  ASSERT_EQ(0, Code("FlushEvent", json::object()));
  // What passes the filter is stored under the command "Enrich"; the check below makes sure no
  // unfiltered "TrackEvent" is written beside it.
  std::vector<EventFile> sent = EventFilesOf(profile, "Enrich");
  ASSERT_EQ(2u, sent.size());
  EXPECT_TRUE(EventFilesOf(profile, "TrackEvent").empty());
  int counted = 0;
  for (const EventFile& file : sent) {
    const json& event = file.event;
    EXPECT_EQ(event.value("feature_size", 0), 3);
    EXPECT_FALSE(event.contains("feature_secret"));
    EXPECT_EQ(event["experiment_collection_id"], json({"col-1"}));
    EXPECT_EQ(event["facets"], json({"feature", "experiment", "product"}));
    EXPECT_EQ(event.value("session_id", std::string()), session);
    // Files come back in no promised order, so the event after the dropped ones is recognized by
    // this member and not by its position. "Alpha" had no drops before it and carries none.
    if (event.contains("_pfc")) {
      ++counted;
      EXPECT_EQ(event["_pfc"], 2);  // the two dropped before it
      EXPECT_EQ(event.value("feature_name", std::string()), "Apex");
    }
  }
  EXPECT_EQ(counted, 1);
}

TEST_F(FilterMessages, IsCollectionEnabledAnswersByTheWhitelist) {
  json collected = {{"session_id", session}, {"status", "ok"},
                    {"_moreData", {{"feature_name", "Alpha"}}}};
  json dropped = {{"session_id", session}, {"status", "ok"},
                  {"_moreData", {{"feature_name", "beta"}}}};
  // Has neither a status nor a feature member, and is answered with 3, unlike the 9 for a feature
  // the list turns down.
  json nothing = {{"session_id", session}, {"_moreData", {{"name", "x"}}}};
  EXPECT_EQ(0, Code("IsCollectionEnabled", collected));
  EXPECT_EQ(9, Code("IsCollectionEnabled", dropped));
  EXPECT_EQ(3, Code("IsCollectionEnabled", nothing));
  ASSERT_EQ(0, Code("FlushEvent", json::object()));
  // Asking is not tracking: even the question answered with 0 leaves no event after a flush.
  EXPECT_TRUE(EventFilesOf(profile, "Enrich").empty());
}

}  // namespace
}  // namespace zel::test
