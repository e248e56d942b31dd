// Finalize and exit with the client service connected: a host that exits with calls in
// flight, the events queued at Finalize, and the memory a flood of calls takes when the
// service stops reading.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/core/RunChildProcess.h"
#include "tests/dll/client_service/LibraryWithClientService.h"
#include "tests/support/ChildProcess.h"

namespace zel::test {
namespace {

using nlohmann::json;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Eight threads call while the main thread ends the process: the entry routine runs with
// calls in flight (threads killed inside the library) and the channel connected.
ZEL_CHILD_MODE(exit_with_calls_in_flight) {
  if (argc < 3) return 90;
  ProfileScope profile(Wide(argv[1]));
  auto* core = new CoreLibrary(Wide(argv[2]));  // never freed: the process ends under it
  if (!core->ok()) return 91;
  const std::string session = core->Send("Initialize", TestProduct()).value("session_id", "");
  if (session.empty()) return 92;
  // Connected: an event reached the stand-in (the first ones may go to files while it starts).
  const std::wstring record = profile.DataFolder() + L"\\cs_received.jsonl";
  if (!Eventually(
          [&] {
            core->Send("TrackEvent", {{"session_id", session}, {"event_name", "first"}});
            return ReadText(record).find("first") != std::string::npos;
          },
          20000)) {
    return 93;
  }
  std::atomic<int> calls{0};
  for (int t = 0; t < 8; ++t) {
    std::thread([core, session, t, &calls] {
      const std::string data = json{{"session_id", session}, {"event_name", "x"}}.dump();
      const std::string product = TestProduct().dump();
      for (int i = 0;; ++i) {
        switch ((i + t) % 4) {
          case 0: core->FreeMessage(core->ProcessMessage("TrackEvent", data.c_str())); break;
          case 1: core->FreeMessage(core->ProcessMessage("GetSessionId", nullptr)); break;
          case 2: core->TrackMicroEvent(session.c_str(), "micro", "m", 1, nullptr); break;
          default: core->FreeMessage(core->ProcessMessage("Initialize", product.c_str()));
        }
        ++calls;
      }
    }).detach();
  }
  while (calls.load() < 200) Sleep(1);
  std::ofstream(std::filesystem::path(Wide(argv[1]) + L"\\exit.tick")) << GetTickCount64();
  ExitProcess(7);
}

TEST(ShutdownWithService, AHostThatExitsWithCallsInFlightEndsPromptlyWithoutAFault) {
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    TempDir base;
    ProfileScope view(base.path());
    LibraryWithClientService library(view, json{{"ack", "now"}});
    // A fault fails the test inside RunChildProcess; a hang ends as kChildTimedOut.
    const DWORD code = RunChildProcess(
        L"dll_client_service_tests.exe",
        L"--zel-child=exit_with_calls_in_flight \"" + base.path() + L"\" \"" +
            library.LibraryPath() + L"\"",
        30000);
    const ULONGLONG ended = GetTickCount64();
    ASSERT_EQ(7u, code);
    const ULONGLONG exitBegan = std::stoull(ReadText(base.Join(L"exit.tick")));
    EXPECT_LT(ended - exitBegan, 5000u);
  }
}

// More events than the queue holds, queued right before Finalize with a service that reads:
// each reached the service or is in its file when Finalize returns.
TEST(ShutdownWithService, EveryEventQueuedBeforeFinalizeIsAtTheServiceOrInItsFile) {
  ProfileScope profile;
  // A frame the library counts as written is in the stand-in's record.
  LibraryWithClientService library(profile, json{{"ack", "now"}, {"recordBeforeRead", true}});
  CoreLibrary core(library.LibraryPath());
  ASSERT_TRUE(core.ok());
  const std::string session = core.Send("Initialize", TestProduct()).value("session_id", "");
  ASSERT_FALSE(session.empty());
  constexpr int kEvents = 1200;
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(0, CoreLibrary::Code(core.Send(
                     "TrackEvent", {{"session_id", session}, {"event_name", "q" + std::to_string(i)}})));
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0u, core.Finalize());
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10500));
  std::set<std::string> names;
  for (const std::string& name : EventFileNames(profile, "q")) names.insert(name);
  for (const std::string& name : library.RecordedNames("q")) names.insert(name);
  EXPECT_EQ(static_cast<size_t>(kEvents), names.size());
}

// A flood of large events from 8 threads while the service has stopped reading: the
// process's peak working set stays bounded (kept, the 2,000 events would take over 200 MB).
ZEL_CHILD_MODE(flood_with_stalled_service) {
  if (argc < 3) return 90;
  ProfileScope profile(Wide(argv[1]));
  CoreLibrary core(Wide(argv[2]));
  if (!core.ok()) return 91;
  const std::string session = core.Send("Initialize", TestProduct()).value("session_id", "");
  if (session.empty()) return 92;
  PROCESS_MEMORY_COUNTERS before = {};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before));
  const std::string data =
      json{{"session_id", session}, {"event_name", "flood"}, {"blob", std::string(20000, 'b')}}
          .dump();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) core.FreeMessage(core.ProcessMessage("TrackEvent", data.c_str()));
    });
  }
  for (std::thread& thread : threads) thread.join();
  PROCESS_MEMORY_COUNTERS after = {};
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after));
  std::ofstream(std::filesystem::path(Wide(argv[1]) + L"\\growth.mb"))
      << (after.PeakWorkingSetSize - before.PeakWorkingSetSize) / (1024 * 1024);
  ExitProcess(0);  // what is still queued is not the point
}

TEST(ShutdownWithService, MemoryStaysBoundedWhenTheServiceStopsReading) {
  TempDir base;
  ProfileScope view(base.path());
  LibraryWithClientService library(view, json{{"stopReadingAfterFrames", 20}});
  ASSERT_EQ(0u, RunChildProcess(L"dll_client_service_tests.exe",
                                L"--zel-child=flood_with_stalled_service \"" + base.path() +
                                    L"\" \"" + library.LibraryPath() + L"\"",
                                170000));
  const int growthMb = std::stoi(ReadText(base.Join(L"growth.mb")));
  EXPECT_LT(growthMb, 100);
}

}  // namespace
}  // namespace zel::test
