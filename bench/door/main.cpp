// door_bench: what a host pays on its own thread for the library's front door, through the
// loaded DLL: the round trip of a small query message and of "TrackEvent" (p50 and p99 over
// many calls), Initialize_ZelSDKCore with the "Initialize" message, and Finalize_ZelSDKCore
// with an idle worker; beside the cost of an empty exported call (FreeMessage_ZelSDKCore with
// null) and one lock and unlock of the managers' lock, measured in the same run. Runs in a
// profile of its own, like the tests.
//
//   door_bench.exe [calls]   (default 10000)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/RecursiveMutex.h"
#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"

using namespace zel::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double p50 = 0;
  double p99 = 0;
};

Figures Percentiles(std::vector<double>& ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    return ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))];
  };
  return {at(0.50), at(0.99)};
}

template <typename F>
Figures Measure(int calls, F&& call) {
  std::vector<double> ns;
  ns.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    call();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  return Percentiles(ns);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Print(const char* what, const Figures& f, const Figures& floor) {
  std::printf("%-44s p50 %10.0f ns  p99 %10.0f ns   (%6.1fx / %6.1fx the empty call)\n", what,
              f.p50, f.p99, f.p50 / std::max(1.0, floor.p50), f.p99 / std::max(1.0, floor.p99));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(10000, std::atoi(argv[1])) : 10000;
  ProfileScope profile;
  if (!profile.active()) {
    std::fprintf(stderr, "could not give the library a profile of its own\n");
    return 1;
  }
  CoreLibrary core;
  if (!core.ok()) {
    std::fprintf(stderr, "ZelSDKCore.dll not found beside the benchmark\n");
    return 1;
  }
  const std::string product = TestProduct().dump();

  auto startUp = Clock::now();
  core.Initialize();
  std::string session = core.Send("Initialize", TestProduct()).value("session_id", std::string());
  const double initializeMs = Ms(Clock::now() - startUp);
  if (session.empty()) {
    std::fprintf(stderr, "Initialize gave no session\n");
    return 1;
  }

  // The floor: an exported call that does nothing. Beside it, one lock and unlock of the
  // managers' lock (a Windows mutex), which every manager call pays at least once.
  Figures empty = Measure(calls, [&] { core.FreeMessage(nullptr); });
  zel::RecursiveMutex mutex;
  Figures lock = Measure(calls, [&] {
    mutex.Lock();
    mutex.Unlock();
  });
  const std::string query = "{\"session_id\": \"" + session + "\"}";
  Figures small =
      Measure(calls, [&] { core.FreeMessage(core.ProcessMessage("GetSessionId", query.c_str())); });
  const std::string event =
      "{\"session_id\": \"" + session + "\", \"event_name\": \"bench\", \"_moreData\": {\"n\": 1}}";
  Figures track =
      Measure(calls, [&] { core.FreeMessage(core.ProcessMessage("TrackEvent", event.c_str())); });
  // Let the worker write everything that was queued, then finalize with the worker idle.
  core.FreeMessage(
      core.ProcessMessage("FlushEvent", "{\"doNotCloseThread\": true, \"timeOut\": 600000}"));
  auto finalizeStart = Clock::now();
  core.Finalize();
  const double finalizeMs = Ms(Clock::now() - finalizeStart);

  std::printf("door_bench: %d calls each, on the host thread, through the loaded DLL\n", calls);
  Print("empty exported call (floor)", empty, empty);
  Print("managers' lock: lock + unlock", lock, empty);
  Print("\"GetSessionId\" round trip", small, empty);
  Print("\"TrackEvent\" round trip (queued)", track, empty);
  std::printf("%-44s %10.2f ms\n", "Initialize_ZelSDKCore + \"Initialize\"", initializeMs);
  std::printf("%-44s %10.2f ms\n", "Finalize_ZelSDKCore, idle worker", finalizeMs);
  std::printf("events written: %zu\n", EventFilesOf(profile, "TrackEvent").size());
  return 0;
}
