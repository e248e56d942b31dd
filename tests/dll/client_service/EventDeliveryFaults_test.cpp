// What a host sees of event delivery when the client service fails: the library starts the
// stand-in from its own folder, and the stand-in stops reading, drops the connection, exits or
// is killed mid-stream. Every event sent through "TrackEvent" ends in the stand-in's record or
// in an event file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/dll/client_service/LibraryWithClientService.h"

namespace zel::test {
namespace {

using nlohmann::json;

constexpr int kEvents = 300;
constexpr const char* kPrefix = "fault-";

struct Fault {
  const char* what;
  json control;
  // Killed by its pid once this many frames are recorded; 0: not killed.
  size_t killAfterRecorded;
  // Some events must end in files. Where the library reconnects (disconnect, exit, kill), a
  // fault that lands between two frames loses nothing in flight, and every event may reach
  // the stand-in.
  bool filesCertain;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.what; }

class EventDeliveryFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(EventDeliveryFaults, NoEventIsLost) {
  const Fault& fault = GetParam();
  ProfileScope profile;
  ASSERT_TRUE(profile.active());
  LibraryWithClientService library(profile, fault.control);
  {
    CoreLibrary core(library.LibraryPath());
    ASSERT_TRUE(core.ok());
    json reply = core.Send("Initialize", TestProduct());
    ASSERT_EQ(0, CoreLibrary::Code(reply));
    const std::string session = reply.value("session_id", std::string());
    bool killed = false;
    for (int i = 0; i < kEvents; ++i) {
      json event = {{"session_id", session}, {"event_name", kPrefix + std::to_string(i)}};
      ASSERT_EQ(0, CoreLibrary::Code(core.Send("TrackEvent", event)));
      if (fault.killAfterRecorded > 0 && !killed && i == kEvents / 2) {
        // Mid-stream: half the events are still to come.
        ASSERT_TRUE(Eventually(
            [&] { return library.RecordedNames(kPrefix).size() >= fault.killAfterRecorded; },
            20000));
        const std::vector<DWORD> pids = library.StandInPids();
        ASSERT_FALSE(pids.empty());
        ScopedKernelHandle process = library.OpenStandIn(pids.back());
        ASSERT_TRUE(process && TerminateProcess(process.Get(), 9));
        WaitForSingleObject(process.Get(), 5000);
        killed = true;
      }
    }
    // Waits until every queued task has run (a stalled channel is no pending work).
    EXPECT_EQ(0, CoreLibrary::Code(core.Send("FlushEvent",
                                             {{"doNotCloseThread", true}, {"timeOut", 60000}})));
    EXPECT_EQ(0u, core.Finalize());
  }
  const std::multiset<std::string> recorded = library.RecordedNames(kPrefix);
  const std::multiset<std::string> files = EventFileNames(profile, kPrefix);
  std::set<std::string> both(recorded.begin(), recorded.end());
  both.insert(files.begin(), files.end());
  std::vector<std::string> lost;
  for (int i = 0; i < kEvents; ++i) {
    if (!both.count(kPrefix + std::to_string(i))) lost.push_back(kPrefix + std::to_string(i));
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first " << lost.front();
  // The fault happened mid-stream: the stand-in holds some, and the files some where nothing
  // can get through after the fault.
  EXPECT_GT(recorded.size(), 0u);
  if (fault.filesCertain) {
    EXPECT_GT(files.size(), 0u);
  }
  // Each side holds an event at most once. A kill between the stand-in's record and its read
  // may leave one event on both sides; otherwise each is in exactly one place.
  EXPECT_EQ(recorded.size(), std::set<std::string>(recorded.begin(), recorded.end()).size());
  const size_t onBothSides = recorded.size() + files.size() - both.size();
  EXPECT_LE(onBothSides, fault.killAfterRecorded > 0 ? 1u : 0u);
  std::printf("%s: %zu recorded, %zu in files, %zu on both sides, %zu stand-ins\n", fault.what,
              recorded.size(), files.size(), onBothSides, library.StandInPids().size());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EventDeliveryFaults,
    ::testing::Values(Fault{"stops reading", {{"stopReadingAfterFrames", 100}}, 0, true},
                      Fault{"disconnects", {{"disconnectAfterFrames", 100}}, 0, false},
                      Fault{"exits", {{"exitAfterFrames", 100}}, 0, false},
                      Fault{"killed", {{"recordBeforeRead", true}}, 100, false}));

}  // namespace
}  // namespace zel::test
