// track_bench: the host's cost of TrackMicroEvent_ZelSDKCore through the loaded DLL on an
// existing session, module and event, on 1 and on 8 host threads at once (ns per call, p50
// and p99), beside the floor measured in the same run: an uncontended std::mutex lock plus an
// std::unordered_map update. Calls are timed in batches of 32 with the time-stamp counter
// (calibrated against steady_clock, the counter's own cost taken off): steady_clock itself
// costs more than a call under Wine, and the counter moves in steps of about 10 ns here. The
// percentiles are those of the batches' per-call means. Runs in a profile of its own, like the
// tests.
//
//   track_bench.exe [calls per thread]   (default 200000)
#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"

using namespace zel::test;

namespace {

// The sample at quantile q; reorders the samples.
double Quantile(std::vector<double>& ns, double q) {
  const size_t at =
      std::min(ns.size() - 1, static_cast<size_t>(q * static_cast<double>(ns.size())));
  std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(at), ns.end());
  return ns[at];
}

struct Figures {
  explicit Figures(std::vector<double>& ns) : p50(Quantile(ns, 0.50)), p99(Quantile(ns, 0.99)) {}
  double p50;
  double p99;
};

// Time-stamp counter ticks per nanosecond, measured over a fifth of a second.
double TicksPerNs() {
  const auto start = std::chrono::steady_clock::now();
  const unsigned long long ticks = __rdtsc();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                             start).count();
  return static_cast<double>(__rdtsc() - ticks) / ns;
}

// The median cost of reading the counter twice, in ticks.
double CounterCost() {
  std::vector<double> ticks(100000);
  for (double& t : ticks) {
    const unsigned long long a = __rdtsc();
    const unsigned long long b = __rdtsc();
    t = static_cast<double>(b - a);
  }
  std::nth_element(ticks.begin(), ticks.begin() + ticks.size() / 2, ticks.end());
  return ticks[ticks.size() / 2];
}

// Calls are timed in batches: the counter moves in steps too coarse for one call here.
constexpr int kBatch = 32;

// Nanoseconds per call of call(i) for i below calls, one sample per batch, appended to out.
template <typename F>
void Measure(int calls, double ticksPerNs, double counterCost, std::vector<double>& out, F&& call) {
  out.reserve(out.size() + static_cast<size_t>(calls / kBatch));
  for (int i = 0; i + kBatch <= calls; i += kBatch) {
    const unsigned long long a = __rdtsc();
    for (int j = i; j < i + kBatch; ++j) call(j);
    const unsigned long long b = __rdtsc();
    out.push_back(std::max(0.0, static_cast<double>(b - a) - counterCost) / ticksPerNs / kBatch);
  }
}

void Print(const char* what, const Figures& f, const Figures& floor) {
  std::printf("%-48s p50 %7.1f ns  p99 %7.1f ns   (%5.1fx / %5.1fx the floor)\n", what, f.p50,
              f.p99, f.p50 / std::max(1.0, floor.p50), f.p99 / std::max(1.0, floor.p99));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(10000, std::atoi(argv[1])) : 200000;
  ProfileScope profile;
  CoreLibrary core;
  std::string session;
  if (profile.active() && core.ok() && core.Initialize() == 0) {
    session = core.Send("Initialize", TestProduct()).value("session_id", std::string());
  }
  if (session.empty()) {
    std::fprintf(stderr,
                 "no session: the library beside the benchmark did not load or initialize in "
                 "a profile of its own\n");
    return 1;
  }
  // Sixteen events of one module, each recorded once: every measured call finds its entries.
  std::vector<std::string> events;
  for (int i = 0; i < 16; ++i) events.push_back("Command" + std::to_string(i));
  for (const std::string& event : events) {
    core.TrackMicroEvent(session.c_str(), event.c_str(), "Bench", 1, nullptr);
  }

  const double ticksPerNs = TicksPerNs();
  const double counterCost = CounterCost();

  // The floor: what a plain locked counter update costs, uncontended.
  std::mutex mutex;
  std::unordered_map<std::string, unsigned long long> counters;
  for (const std::string& event : events) counters[event] = 0;
  std::vector<double> floorNs;
  Measure(calls, ticksPerNs, counterCost, floorNs, [&](int i) {
    std::lock_guard<std::mutex> guard(mutex);
    ++counters[events[static_cast<size_t>(i) & 15]];
  });
  const Figures floor(floorNs);

  auto track = [&](int i) {
    core.TrackMicroEvent(session.c_str(), events[static_cast<size_t>(i) & 15].c_str(), "Bench", 1,
                         nullptr);
  };
  std::vector<double> oneNs;
  Measure(calls, ticksPerNs, counterCost, oneNs, track);
  const Figures one(oneNs);

  constexpr int kThreads = 8;
  std::vector<std::vector<double>> perThread(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      Measure(calls, ticksPerNs, counterCost, perThread[static_cast<size_t>(t)], track);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<double> eightNs;
  for (const std::vector<double>& samples : perThread) {
    eightNs.insert(eightNs.end(), samples.begin(), samples.end());
  }
  const Figures eight(eightNs);

  std::printf("%d calls per thread, %u processors\n", calls, std::thread::hardware_concurrency());
  Print("floor: std::mutex lock + unordered_map update", floor, floor);
  Print("TrackMicroEvent_ZelSDKCore, 1 thread", one, floor);
  Print("TrackMicroEvent_ZelSDKCore, 8 threads", eight, floor);
  std::printf("8 threads against 1 thread: p50 %.1fx, p99 %.1fx\n",
              eight.p50 / std::max(1.0, one.p50), eight.p99 / std::max(1.0, one.p99));
  return 0;
}
