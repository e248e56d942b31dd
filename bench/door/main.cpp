// door_bench: what a host pays on its own thread for the library's front door, through the
// loaded DLL: the round trip of a small query message and of "TrackEvent" (p50 and p99 over
// many calls), Initialize_ZelSDKCore with the "Initialize" message, and Finalize_ZelSDKCore
// with an idle worker, and "TrackEvent" from eight host threads at once against one; beside the
// floors measured in the same run: an empty exported call (FreeMessage_ZelSDKCore with null),
// a JsonValue parse of the "TrackEvent" text, a thread start and join, and one lock and unlock
// of the managers' lock. Runs in a profile of its own, like the tests.
//
//   door_bench.exe [calls]   (default 10000)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/JsonValue.h"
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

// The median of a thread's start and join, in ms.
double ThreadFloorMs() {
  std::vector<double> ms;
  for (int i = 0; i < 101; ++i) {
    auto start = Clock::now();
    std::thread([] {}).join();
    ms.push_back(Ms(Clock::now() - start));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The task queue is bounded (by what the worker can write in a few seconds): past it a caller
// waits for room, then writes its event itself. What a host pays while the queue has room is
// measured in rounds that stay below the bound, the worker draining it between rounds.
constexpr int kRoundCalls = 200;

void Drain(CoreLibrary& core) {
  core.FreeMessage(
      core.ProcessMessage("FlushEvent", "{\"doNotCloseThread\": true, \"timeOut\": 600000}"));
}

// One round of kRoundCalls "TrackEvent" calls made by threads host threads together, in
// seconds; the queue is drained after it (not timed).
double RoundSeconds(CoreLibrary& core, const std::string& event, int threads) {
  const int perThread = kRoundCalls / threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t) {
    hosts.emplace_back([&] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < perThread; ++i) {
        core.FreeMessage(core.ProcessMessage("TrackEvent", event.c_str()));
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& host : hosts) host.join();
  const double seconds = Ms(Clock::now() - start) / 1000.0;
  Drain(core);
  return seconds;
}

// Calls a second on 1 and on 8 threads, in alternating rounds, so both meet the same state of
// the event folder (whose size slows the worker's writes, and with them the queue's bound).
std::pair<double, double> CallsPerSecond(CoreLibrary& core, const std::string& event) {
  constexpr int kRounds = 10;
  double one = 0;
  double eight = 0;
  for (int round = 0; round < kRounds; ++round) {
    one += RoundSeconds(core, event, 1);
    eight += RoundSeconds(core, event, 8);
  }
  const double calls = static_cast<double>(kRounds) * kRoundCalls;
  return {calls / std::max(1e-9, one), calls / std::max(1e-9, eight)};
}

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
  const double threadMs = ThreadFloorMs();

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
  Figures parse = Measure(calls, [&] {
    zel::JsonValue parsed;
    parsed.Parse(event);
  });
  std::vector<double> trackNs;
  trackNs.reserve(calls);
  while (static_cast<int>(trackNs.size()) < calls) {
    for (int i = 0; i < kRoundCalls && static_cast<int>(trackNs.size()) < calls; ++i) {
      auto start = Clock::now();
      core.FreeMessage(core.ProcessMessage("TrackEvent", event.c_str()));
      trackNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    Drain(core);
  }
  Figures track = Percentiles(trackNs);
  // Back to back past the bound: the host is held to the worker's pace of writing files.
  Figures full = Measure(3000, [&] {
    core.FreeMessage(core.ProcessMessage("TrackEvent", event.c_str()));
  });
  // Let the worker write everything that was queued, then finalize with the worker idle.
  core.FreeMessage(
      core.ProcessMessage("FlushEvent", "{\"doNotCloseThread\": true, \"timeOut\": 600000}"));
  auto finalizeStart = Clock::now();
  core.Finalize();
  const double finalizeMs = Ms(Clock::now() - finalizeStart);
  const size_t written = EventFilesOf(profile, "TrackEvent").size();  // calls + 3000

  // Throughput in a session of its own: what the worker could not write by the end is dropped.
  core.Initialize();
  session = core.Send("Initialize", TestProduct()).value("session_id", std::string());
  const std::string busyEvent =
      "{\"session_id\": \"" + session + "\", \"event_name\": \"busy\", \"_moreData\": {\"n\": 1}}";
  const auto [oneThread, eightThreads] = CallsPerSecond(core, busyEvent);
  core.FreeMessage(core.ProcessMessage(
      "FlushEvent", "{\"clearPendingTasks\": true, \"doNotCloseThread\": true, \"timeOut\": 600000}"));
  core.Finalize();

  std::printf("door_bench: %d calls each, on the host thread, through the loaded DLL\n", calls);
  Print("empty exported call (floor)", empty, empty);
  Print("parse of the TrackEvent text (floor)", parse, empty);
  Print("managers' lock: lock + unlock", lock, empty);
  Print("\"GetSessionId\" round trip", small, empty);
  Print("\"TrackEvent\" round trip (queued)", track, empty);
  std::printf("%-44s %10.1fx / %6.1fx the parse\n", "\"TrackEvent\" against its parse (p50 / p99)",
              track.p50 / std::max(1.0, parse.p50), track.p99 / std::max(1.0, parse.p99));
  Print("\"TrackEvent\" past the queue's bound", full, empty);
  std::printf("%-44s %10.2f ms\n", "thread start and join (floor)", threadMs);
  std::printf("%-44s %10.2f ms\n", "Initialize_ZelSDKCore + \"Initialize\"", initializeMs);
  std::printf("%-44s %10.2f ms\n", "Finalize_ZelSDKCore, idle worker", finalizeMs);
  std::printf("%-44s %10.1fx / %6.1fx the thread floor\n", "Initialize / Finalize against a thread",
              initializeMs / threadMs, finalizeMs / threadMs);
  std::printf("TrackEvent, 8 threads: %.0f calls/s against %.0f on 1 thread (%.1fx)\n",
              eightThreads, oneThread, eightThreads / std::max(1.0, oneThread));
  std::printf("events written: %zu\n", written);
  return 0;
}
