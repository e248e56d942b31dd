// Finalize_ZelSDKCore while other host threads call, and what was queued when it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Types.h"
#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

i64 MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What a message may answer (docs/messages.md); a Track call answers 0 or 3.
bool DocumentedCode(i64 code) {
  static const std::set<i64> codes = {0, 2, 3, 4, 7, 8, 9, 10, 11};
  return codes.count(code) != 0;
}

// The host threads' calls: what each answered outside the documented codes, and the longest.
struct CallRecord {
  std::atomic<int> calls{0};
  std::atomic<int> undocumented{0};
  std::atomic<i64> longestMs{0};
  void Note(Clock::time_point start, bool documented) {
    ++calls;
    if (!documented) ++undocumented;
    const i64 ms = MsSince(start);
    i64 seen = longestMs.load();
    while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {
    }
  }
};

// One host thread: messages and Track calls round and round, each timed.
void CallRound(CoreLibrary& core, int thread, const std::atomic<bool>& stop, CallRecord& record) {
  std::string session;
  for (int i = 0; !stop.load(); ++i) {
    const Clock::time_point start = Clock::now();
    switch ((i + thread) % 9) {
      case 0: {
        json reply = core.Send("Initialize", TestProduct());
        session = reply.value("session_id", session);
        record.Note(start, DocumentedCode(CoreLibrary::Code(reply)));
        break;
      }
      case 1:
        record.Note(start, DocumentedCode(CoreLibrary::Code(core.Send(
                               "TrackEvent", {{"session_id", session}, {"event_name", "t"}}))));
        break;
      case 2:
        record.Note(start, DocumentedCode(CoreLibrary::Code(core.Send(
                               "HeartBeat", {{"session_id", session}, {"_type", "user"}}))));
        break;
      case 3:
        record.Note(start, DocumentedCode(CoreLibrary::Code(core.Send("GetSessionId", nullptr))));
        break;
      case 4: {
        const i32 code = core.TrackMicroEvent(session.c_str(), "micro", "m", 1, nullptr);
        record.Note(start, code == 0 || code == 3);
        break;
      }
      case 5: {
        const i32 code = core.TrackAPI(session.c_str(), 1, 1, 5, "api", "m", "{}");
        record.Note(start, code == 0 || code == 3);
        break;
      }
      case 6: {
        const i32 code = core.AddMetricValue(session.c_str(), "e", "m", "metric", 3, 0, nullptr);
        record.Note(start, code == 0 || code == 3);
        break;
      }
      case 7: {
        const u32 code = core.Initialize();
        record.Note(start, code == 0);
        break;
      }
      default:
        record.Note(start, DocumentedCode(CoreLibrary::Code(
                               core.Send("UnInitialize", {{"session_id", session}}))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Eight host threads call every kind of function while one finalizes and initializes again:
// no call reaches a released manager, each answers a documented code, and none takes longer
// than a Finalize it had to wait for.
TEST(FinalizeUnderCalls, EightHostThreadsCallWhileTheLibraryIsFinalizedAndStartedAgain) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  ASSERT_EQ(0u, core.Initialize());
  std::atomic<bool> stop{false};
  CallRecord record;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { CallRound(core, t, stop, record); });
  }
  i64 longestFinalizeMs = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(0u, core.Finalize());
    longestFinalizeMs = std::max(longestFinalizeMs, MsSince(start));
    EXPECT_EQ(0u, core.Initialize());
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(record.calls.load(), 100);
  EXPECT_EQ(0, record.undocumented.load());
  EXPECT_LE(longestFinalizeMs, 10500);
  EXPECT_LE(record.longestMs.load(), 11000);
}

// More events than the queue holds, queued right before Finalize without a client service:
// each is in its own event file when Finalize returns, within Finalize's bound.
TEST(FinalizeUnderCalls, EveryEventQueuedBeforeFinalizeIsInItsFile) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  const std::string session = core.Send("Initialize", TestProduct()).value("session_id", "");
  ASSERT_FALSE(session.empty());
  constexpr int kEvents = 1200;
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(0, CoreLibrary::Code(core.Send(
                     "TrackEvent", {{"session_id", session}, {"event_name", "q" + std::to_string(i)}})));
  }
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(0u, core.Finalize());
  EXPECT_LE(MsSince(start), 10500);
  std::set<std::string> names;
  for (const EventFile& file : EventFiles(profile)) {
    const std::string name = file.event.value("event_name", std::string());
    if (name.rfind("q", 0) == 0) names.insert(name);
  }
  EXPECT_EQ(static_cast<size_t>(kEvents), names.size());
}

}  // namespace
}  // namespace zel::test
