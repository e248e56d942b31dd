// Messages of sessions and products, through the loaded DLL.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/support/FileTestHelpers.h"

namespace zel::test {
namespace {

using nlohmann::json;

// The tests send JSON messages to a library object and profile of their own, then check the reply
// code and what the message left behind: event files, log text, the state of the worker or the
// answer to a later query. Initialize gives the session id that most later messages carry. Queued
// tasks reach their event files through the worker, so tests that count written events first flush
// the queue or close the last session. The two helpers ahead of the fixture work out where the log
// of a product belongs and drain the queue.
std::wstring ProductLogFile(const ProfileScope& profile, const json& product) {
  // Widens byte by byte, which is right only for ASCII ids. The field must be present, and get
  // throws when it is not a string.
  auto part = [&](const char* name) {
    std::string text = product[name].get<std::string>();
    return std::wstring(text.begin(), text.end());
  };
  return profile.DataFolder() + L"\\" + part("product_line_name") + L"\\" +
         part("product_release_id") + L"\\" + part("product_master_id") + L"\\" +
         part("product_build_id") + L"\\Log\\ZelSDK.log";
}

// Lets the worker finish what is queued and end.
void Flush(CoreLibrary& core) {
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
  // the failure recorded.
  ASSERT_EQ(0, CoreLibrary::Code(core.Send("FlushEvent", json::object())));
}

class SessionMessages : public ::testing::Test {
 protected:
  // Without an active profile or a loaded library the test body is not run, so no message is sent
  // in that state.
  void SetUp() override {
    ASSERT_TRUE(profile.active());
    ASSERT_TRUE(core.ok());
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A refused
  // product therefore gives an empty id, and the caller goes on with it.
  std::string Open(const json& product) {
    json reply = core.Send("Initialize", product);
    EXPECT_EQ(0, CoreLibrary::Code(reply));
    return reply.value("session_id", std::string());
  }

  // The order of these two members matters: the profile is in place before the library loads, and
  // the library is destroyed before the profile is.
  ProfileScope profile;
  CoreLibrary core;
};

// The five inputs are null, an object without fields, an empty field, a missing field and a number
// where text is needed.
TEST_F(SessionMessages, InitializeRefusesAnInvalidProductAndOpensNoSession) {
  json noBuild = TestProduct();
  noBuild["product_build_id"] = "";
  json noLine = TestProduct();
  noLine.erase("product_line_name");
  json numberId = TestProduct();
  numberId["product_release_id"] = 2026;
  for (const json& input : {json(), json::object(), noBuild, noLine, numberId}) {
    SCOPED_TRACE(input.dump());
    json reply = core.Send("Initialize", input);
    EXPECT_EQ(3, CoreLibrary::Code(reply));
    EXPECT_FALSE(reply.contains("session_id"));
  }
  // Code 10 is the answer while no session is open, so none of the five refused inputs left one
  // behind.
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("GetSessionId", json())));
}

TEST_F(SessionMessages, TheSameProductTwiceGetsOneSessionAndOneInitializeTask) {
  // The last check reads a log line, so logging has to be raised before the first session opens.
  profile.EnableAllLogLevels();
  const std::string first = Open(TestProduct());
  const std::string second = Open(TestProduct());
  ASSERT_EQ(36u, first.size());
  EXPECT_EQ(first, second);
  const std::string other = Open(TestProduct("Other"));
  EXPECT_NE(first, other);
  Flush(core);
  std::vector<EventFile> events = EventFilesOf(profile, "Initialize");
  // Three Initialize messages were answered with 0, but only two events exist: the repeated
  // product queued no task.
  ASSERT_EQ(2u, events.size());
  for (const EventFile& file : events) {
    EXPECT_TRUE(file.event["session_id"] == first || file.event["session_id"] == other);
  }
  EXPECT_NE(std::string::npos,
            ReadRaw(ProductLogFile(profile, TestProduct())).find("Initialize called again"));
}

TEST_F(SessionMessages, TheLogFileMovesOnlyWithTheFirstSession) {
  profile.EnableAllLogLevels();
  Open(TestProduct());
  // The path is built from the ids of the first product, and this is where the lines about the
  // second product are expected as well.
  const std::wstring firstLog = ProductLogFile(profile, TestProduct());
  EXPECT_NE(std::string::npos, ReadRaw(firstLog).find("Start ZelSdkCore"));
  Open(TestProduct("Second"));
  EXPECT_FALSE(Exists(ProductLogFile(profile, TestProduct("Second"))));
  // The search text stops after the first part of the quoted product name, so the rest of the name
  // is left open.
  EXPECT_NE(std::string::npos, ReadRaw(firstLog).find("Initialize called for product: 'Second&"));
}

TEST_F(SessionMessages, HostIdsThatNameNoPlainFolderKeepTheLogFileInPlace) {
  profile.EnableAllLogLevels();
  json unsafe = TestProduct();
  // The steps to parent folders would lead out of the data folder if the id were joined to the
  // path as it is.
  unsafe["product_line_name"] = "..\\..\\..\\Escaped";
  json reply = core.Send("Initialize", unsafe);
  // Only the placement of the log is refused. The product itself is accepted and gets a normal
  // session.
  EXPECT_EQ(0, CoreLibrary::Code(reply));
  EXPECT_EQ(36u, reply.value("session_id", std::string()).size());
  const std::wstring log = profile.DataFolder() + L"\\Log\\ZelSDK.log";
  EXPECT_NE(std::string::npos, ReadRaw(log).find("name no usable folder"));
  EXPECT_FALSE(Exists(profile.temp().Join(L"Escaped")));
}

TEST_F(SessionMessages, UnInitializeOfAnUnknownSessionGives3) {
  // With a session open, the 3 comes from the input and not from a lack of sessions.
  Open(TestProduct());
  for (const json& input : {json(), json::object(), json({{"session_id", "no-such-session"}})}) {
    SCOPED_TRACE(input.dump());
    EXPECT_EQ(3, CoreLibrary::Code(core.Send("UnInitialize", input)));
  }
  // The refused messages must not leave an event either.
  EXPECT_TRUE(EventFilesOf(profile, "UnInitialize").empty());
}

TEST_F(SessionMessages, UnInitializeOfTheLastSessionClosesTheWorker) {
  const std::string first = Open(TestProduct());
  const std::string second = Open(TestProduct("Second"));
  // The worker starts on its own time after Initialize has replied, so its start is waited for
  // before the checks below rely on it.
  ASSERT_TRUE(WaitFor(WorkerRuns));
  EXPECT_EQ(0, CoreLibrary::Code(core.Send("UnInitialize", {{"session_id", first}})));
  // One session is still open, so closing the first must not end the worker.
  EXPECT_TRUE(WorkerRuns());
  // The last one: the worker drains the queue and ends before the reply.
  EXPECT_EQ(0, CoreLibrary::Code(core.Send("UnInitialize", {{"session_id", second}})));
  EXPECT_TRUE(WaitFor([] { return !WorkerRuns(); }, 2000));
  // No flush is needed here, since closing the last session has already drained the queue.
  EXPECT_EQ(2u, EventFilesOf(profile, "UnInitialize").size());
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("GetSessionId", json())));
  // Gone for good: a second close of the same id is refused.
  EXPECT_EQ(3, CoreLibrary::Code(core.Send("UnInitialize", {{"session_id", second}})));
}

TEST_F(SessionMessages, GetGroupInformationAnswersTheGroupOfItsSession) {
  // A missing id gives 3, while an id that is given but unknown gives 10.
  EXPECT_EQ(3, CoreLibrary::Code(core.Send("GetGroupInformation", json::object())));
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("GetGroupInformation", {{"session_id", "unknown"}})));
  const std::string id = Open(TestProduct());
  // A session without group information: nothing but the code.
  EXPECT_EQ(json({{"_returnCode", 0}}), core.Send("GetGroupInformation", {{"session_id", id}}));
  json group = {{"session_id", id}, {"user_hub_id", "hub-1"}, {"user_project_urn", "urn:p"}};
  ASSERT_EQ(0, CoreLibrary::Code(core.Send("SetGroupInformation", group)));
  json expected = {{"user_hub_id", "hub-1"}, {"user_project_urn", "urn:p"}, {"_returnCode", 0}};
  // The reply to SetGroupInformation does not promise that the group can be read yet, so the query
  // is repeated until it matches. The whole reply is compared: session_id is not part of it.
  EXPECT_TRUE(WaitFor([&] {
    return core.Send("GetGroupInformation", {{"session_id", id}}) == expected;
  }));
}

TEST_F(SessionMessages, SetUserInformationWrapsAnInputWithoutUserInfo) {
  // Example: name "ann" with version "6.1.0" becomes user_info {"name": "ann"}, and the version
  // moves to the top level of the event. An input that already has user_info is not wrapped a
  // second time.
  struct Case {
    json input;
    json expectedUserInfo;
    json expectedVersion;  // null: no "_sdk_api_version" in the event
  } cases[] = {
      {{{"name", "ann"}, {"_sdk_api_version", "6.1.0"}}, {{"name", "ann"}}, "6.1.0"},
      {{{"name", "bob"}}, {{"name", "bob"}}, nullptr},
      {{{"user_info", {{"name", "cy"}}}, {"_sdk_api_version", "6.2.0"}}, {{"name", "cy"}}, "6.2.0"},
      {json(), nullptr, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(0, CoreLibrary::Code(core.Send("SetUserInformation", c.input)));
  Flush(core);
  std::vector<EventFile> events = EventFilesOf(profile, "SetUserInformation");
  // Each input gives one event, the null input too, so four files are expected.
  ASSERT_EQ(std::size(cases), events.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    bool found = false;
    for (const EventFile& file : events) {
      // Events are matched by content, not by file order. An event without user_info reads as null
      // here, which is what the last case expects.
      if (file.event.value("user_info", json()) != c.expectedUserInfo) continue;
      found = true;
      if (c.expectedVersion.is_null()) {
        EXPECT_FALSE(file.event.contains("_sdk_api_version"));
      } else {
        EXPECT_EQ(c.expectedVersion, file.event["_sdk_api_version"]);
      }
      EXPECT_FALSE(file.event["user_info"].contains("_sdk_api_version"));
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(SessionMessages, GetSessionIdPrefersTheHostProduct) {
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("GetSessionId", json())));
  const std::string a = Open(TestProduct("A"));
  const std::string b = Open(TestProduct("B"));
  // The ids are not known beforehand, so they are sorted here. Without a host product the smallest
  // id is the answer.
  const std::string smallest = std::min(a, b);
  const std::string largest = std::max(a, b);
  EXPECT_EQ(smallest, core.Send("GetSessionId", json())["session_id"]);
  // The largest id is chosen because the default answer would be the smallest; the result then
  // shows that the host product decides.
  ASSERT_EQ(0, CoreLibrary::Code(core.Send("SetHostProduct", {{"session_id", largest}})));
  EXPECT_EQ(largest, core.Send("GetSessionId", json())["session_id"]);
  // An unknown id leaves the host session as it was; the task check refuses it.
  EXPECT_EQ(3, CoreLibrary::Code(core.Send("SetHostProduct", {{"session_id", "unknown"}})));
  EXPECT_EQ(largest, core.Send("GetSessionId", json())["session_id"]);
}

TEST_F(SessionMessages, GetProductInfoAnswersTheProductWithoutFacets) {
  EXPECT_EQ(3, CoreLibrary::Code(core.Send("GetProductInfo", {{"session_id", "unknown"}})));
  const std::string id = Open(TestProduct());
  json reply = core.Send("GetProductInfo", {{"session_id", id}});
  EXPECT_EQ(0, CoreLibrary::Code(reply));
  const json product = TestProduct();
  // The reply may hold more than the product, such as its return code. A field it lacks reads as
  // null and fails the comparison.
  for (const auto& [name, value] : product.items()) EXPECT_EQ(value, reply[name]) << name;
  EXPECT_FALSE(reply.contains("facets"));
}

TEST_F(SessionMessages, GetUserInformationAnswersTheUserOfTheConsentFiles) {
  // Also for data that is not JSON.
  EXPECT_EQ(json({{"user_id", ""}, {"_returnCode", 0}}), core.SendRaw("GetUserInformation", "{"));
  // The folder has to exist first, because a stream that cannot open its file reports nothing.
  std::filesystem::create_directories(profile.DataFolder());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next query. That query must find the new user although the earlier one answered an empty id.
  std::ofstream(std::filesystem::path(profile.DataFolder() + L"\\ui.json"))
      << R"({"user_id": "user-42"})";
  EXPECT_EQ(json({{"user_id", "user-42"}, {"_returnCode", 0}}),
            core.Send("GetUserInformation", json()));
}

TEST_F(SessionMessages, TheBeaconQueryGives9WithoutABeaconSession) {
  // An open session alone is not enough: it was never given Beacon, so both forms of the question
  // get 9.
  Open(TestProduct());
  EXPECT_EQ(9, CoreLibrary::Code(core.Send("IsBeaconEnabledForOssivo", json::object())));
  EXPECT_EQ(9, CoreLibrary::Code(core.Send("IsBeaconEnabledForOssivo", {{"anySession", true}})));
}

}  // namespace
}  // namespace zel::test
