// An opt-out as a new host makes it, through the loaded library with the stand-in client
// service running: it is in effect at once, also while the consent is not read yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/dll/ProfileFiles.h"
#include "tests/dll/client_service/LibraryWithClientService.h"

namespace zel::test {
namespace {

using nlohmann::json;

constexpr const char* kConsents[] = {"TOLV_PUD_CONTRACTUAL_NECESSITY_DESKTOP",
                                     "TOLV_PUD_OPTIMIZATION_IMPROVEMENT_DESKTOP",
                                     "TOLV_PUD_GO_TO_MARKET_DESKTOP"};

// The "_command" of every frame the stand-in recorded, in order.
std::vector<std::string> RecordedCommands(const ProfileScope& profile) {
  std::vector<std::string> commands;
  std::istringstream lines(ReadText(profile.DataFolder() + L"\\cs_received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    json record = json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    json payload = json::parse(record.value("payload", ""), nullptr, false);
    if (payload.is_object()) commands.push_back(payload.value("_command", std::string()));
  }
  return commands;
}

TEST(ConsentOptOut, AnOptOutRightAfterAnOptInStopsTrackingAtOnce) {
  ProfileScope profile;
  ASSERT_TRUE(profile.active());
  json nulls = json::array();
  json allOut = json::array();
  for (const char* id : kConsents) {
    nulls.push_back(Entry(id, nullptr));
    allOut.push_back(Entry(id, false));
  }
  WriteConsent(profile, nulls);
  LibraryWithClientService library(profile, json::object());
  CoreLibrary core(library.LibraryPath());
  ASSERT_TRUE(core.ok());
  json reply = core.Send("Initialize", TestProduct());
  ASSERT_EQ(0, CoreLibrary::Code(reply));
  const std::string session = reply.value("session_id", std::string());
  // The stand-in is running and has the first frames.
  ASSERT_TRUE(Eventually([&] { return !RecordedCommands(profile).empty(); }, 20000));

  EXPECT_EQ(11, CoreLibrary::Code(core.Send("IsOptedIn", json::object())));
  EXPECT_EQ(0, CoreLibrary::Code(core.Send(
                   "SetOptedIn", {{"preferences", json::array({Entry(kConsents[1], true)})}})));
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("IsOptedIn", json::object())));

  EXPECT_EQ(0, CoreLibrary::Code(core.Send("SetOptedIn", {{"preferences", allOut}})));
  json state = core.Send("IsOptedIn", json::object());
  EXPECT_EQ(4, CoreLibrary::Code(state));
  EXPECT_EQ(json(false), state["OptIN"]);
  EXPECT_EQ(allOut, state["preferences"]);
  EXPECT_EQ(4, CoreLibrary::Code(core.Send(
                   "TrackEvent", {{"session_id", session}, {"event_name", "optout-probe"}})));

  // Both changes reach the client service; the event goes nowhere.
  EXPECT_EQ(0, CoreLibrary::Code(core.Send("FlushEvent",
                                           {{"doNotCloseThread", true}, {"timeOut", 20000}})));
  EXPECT_TRUE(Eventually(
      [&] {
        const std::vector<std::string> commands = RecordedCommands(profile);
        return std::count(commands.begin(), commands.end(), "SetOptedIn") == 2;
      },
      20000));
  EXPECT_EQ(0u, core.Finalize());
  EXPECT_TRUE(library.RecordedNames("optout-probe").empty());
  EXPECT_TRUE(EventFileNames(profile, "optout-probe").empty());
}

}  // namespace
}  // namespace zel::test
