// Messages of events, through the loaded DLL: where each one goes and what it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/support/FileTestHelpers.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Drives the library from outside as a host would: a JSON message goes in by name, and the test
// judges the return code and the event files left in the profile's data folder. Every test begins
// with a new "Initialize", whose session identifier the later messages quote. Accepted events pass
// through a queue that a worker thread writes out, so the tests send "FlushEvent" before they
// count files. The worker's own life, as some kinds of flush end it and others keep it, is
// followed through its thread name.
class EventMessages : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a session the
  // library has accepted.
  void SetUp() override {
    ASSERT_TRUE(profile.active());
    ASSERT_TRUE(core.ok());
    json reply = core.Send("Initialize", TestProduct());
    ASSERT_EQ(0, CoreLibrary::Code(reply));
    session = reply["session_id"].get<std::string>();
  }
  int Code(const char* name, const json& input) {
    return CoreLibrary::Code(core.Send(name, input));
  }
  json Event(const std::string& name) {
    return {{"session_id", session}, {"event_name", name}, {"_moreData", {{"n", 1}}}};
  }
  // A file that cannot be parsed yet is left out of the count, so the number is final only after a
  // flush has drained the queue.
  size_t TrackedEvents() { return EventFilesOf(profile, "TrackEvent").size(); }

  // Declared before the library and therefore destroyed after it: the profile is in place for the
  // whole time the library object exists.
  ProfileScope profile;
  CoreLibrary core;
  std::string session;
};

TEST_F(EventMessages, TrackEventNeedsASessionOrAProductOfItsOwn) {
  // The session is unknown here too, yet the message is accepted because it brings its own product
  // fields. The third case below has the same kind of session without a product and gets 3.
  json unknownWithProduct = TestProduct("Elsewhere");
  unknownWithProduct["session_id"] = "a-session-of-another-process";
  struct Case {
    json input;
    int expected;
  } cases[] = {
      {Event("opened"), 0},
      {unknownWithProduct, 0},
      {{{"session_id", "unknown"}, {"event_name", "x"}}, 3},
      {{{"event_name", "no session"}}, 3},
      {json(), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Code("TrackEvent", c.input)) << c.input.dump();
  ASSERT_EQ(0, Code("FlushEvent", json::object()));
  std::vector<EventFile> events = EventFilesOf(profile, "TrackEvent");
  // Two of the five cases were answered with 0, so two files are expected: a refused event must
  // leave nothing behind.
  ASSERT_EQ(2u, events.size());
  for (const EventFile& file : events) {
    // The session's product, or the event's own, travels with it.
    EXPECT_FALSE(file.event.value("product_line_name", std::string()).empty());
  }
}

// On the real clock, as no clock reaches through the DLL: the throttle's edge to the
// millisecond is the session tests' (on the fake clock). A refused beat leaves the throttle as
// it was, so the host's beat is tried again until the second has passed.
TEST_F(EventMessages, HeartBeatsOfOneKindAreThrottledForASecond) {
  json user = {{"session_id", session}, {"_type", "user"}};
  json machine = {{"session_id", session}, {"_type", "machine"}};
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(0, Code("HeartBeat", user));
  EXPECT_EQ(8, Code("HeartBeat", user));
  // Kinds are independent; unknown kinds and sessions are refused.
  EXPECT_EQ(0, Code("HeartBeat", machine));
  EXPECT_EQ(8, Code("HeartBeat", machine));
  EXPECT_EQ(3, Code("HeartBeat", {{"session_id", session}, {"_type", "other"}}));
  EXPECT_EQ(3, Code("HeartBeat", {{"session_id", session}}));
  EXPECT_EQ(3, Code("HeartBeat", {{"session_id", "unknown"}, {"_type", "user"}}));
  int answer = 8;
  while (answer == 8 && std::chrono::steady_clock::now() - first < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = Code("HeartBeat", user);
  }
  EXPECT_EQ(0, answer);
  // The wall clock the throttle reads may step by a few milliseconds against this one.
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(980));
}

TEST_F(EventMessages, FlushEventForApiUsageOnlyLeavesTheWorkerRunning) {
  // The worker starts on a thread of its own, so its name may show up only a little after
  // "Initialize" has answered.
  ASSERT_TRUE(WaitFor(WorkerRuns));
  EXPECT_EQ(0, Code("FlushEvent", {{"apiUsage", true}}));
  // The same request as a bare JSON string instead of an object with a member; both forms must
  // spare the worker.
  EXPECT_EQ(0, CoreLibrary::Code(core.SendRaw("FlushEvent", "\"apiUsage\"")));
  EXPECT_TRUE(WorkerRuns());
}

TEST_F(EventMessages, FlushEventWritesWhatIsQueuedAndEndsTheWorker) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(0, Code("TrackEvent", Event("e" + std::to_string(i))));
  EXPECT_EQ(0, Code("FlushEvent", json::object()));
  // Counted without waiting: all 25 files must be complete by the time the flush replies.
  EXPECT_EQ(25u, TrackedEvents());
  // The reply does not promise that the thread has already gone, hence the polling.
  EXPECT_TRUE(WaitFor([] { return !WorkerRuns(); }, 2000));
  // The next event starts a worker again.
  EXPECT_EQ(0, Code("TrackEvent", Event("after")));
  EXPECT_EQ(0, Code("FlushEvent", {{"unload", true}}));
  // The earlier files are still in the folder: 25 from the first round and one from the second.
  EXPECT_EQ(26u, TrackedEvents());
}

TEST_F(EventMessages, FlushEventThatKeepsTheThreadDrainsTheQueue) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(0, Code("TrackEvent", Event("e" + std::to_string(i))));
  EXPECT_EQ(0, Code("FlushEvent", {{"doNotCloseThread", true}}));
  EXPECT_EQ(25u, TrackedEvents());
  EXPECT_TRUE(WorkerRuns());
}

TEST_F(EventMessages, OnCrashIsWrittenBeforeTheReply) {
  EXPECT_EQ(0, Code("OnCrash", {{"session_id", session}, {"reason", "test"}}));
  // No flush and no wait comes before this count, so a crash record that was merely queued could
  // be missed here.
  EXPECT_EQ(1u, EventFilesOf(profile, "OnCrash").size());
  EXPECT_EQ(3, Code("OnCrash", {{"session_id", "unknown"}}));
}

TEST_F(EventMessages, IsCollectionEnabledAnswersOnTheCallingThread) {
  // The product has no white list: the filter answers that the event would be dropped.
  json asked = Event("asked");
  // Replaces the default "_moreData" of the helper, so that the question is about a feature name.
  asked["_moreData"] = {{"feature_name", "x"}};
  EXPECT_EQ(9, Code("IsCollectionEnabled", asked));
  EXPECT_EQ(3, Code("IsCollectionEnabled", {{"session_id", "unknown"}}));
}

// A 0 here means the message was accepted, not that its work is done. "SetLineageInformation"
// shows the finer rule: a missing session gives 3, while one that is present but unknown passes.
TEST_F(EventMessages, TheSessionCheckOfEachQueuedMessage) {
  struct Case {
    const char* name;
    json input;
    int expected;
  } cases[] = {
      {"UpdateLiFlow", json::object(), 0},
      {"UpdateLiData", {{"_type", "modal_start"}, {"_pid_product", 1}}, 0},
      {"SetLineageInformation", json::object(), 3},
      {"SetLineageInformation", {{"session_id", "unknown"}}, 0},
      {"SetGroupInformation", json::object(), 3},
      {"SetCloseTimeoutOnProductClose", {{"timeout", 5}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Code(c.name, c.input)) << c.name << " " << c.input.dump();
  }
}

TEST_F(EventMessages, RegisterModuleAndEventListenerRefuseEmptyNames) {
  EXPECT_EQ(3, Code("RegisterModule", {{"session_id", session}}));
  EXPECT_EQ(0, Code("RegisterModule",
                    {{"session_id", session}, {"module_name", "Editor"}, {"module_type", 2}}));
  EXPECT_EQ(3, Code("EventListener", {{"eventName", "OnOptInChange"}}));
  // Removing is held to the same rule as adding: without an event name it is refused, even though
  // a callback is given.
  EXPECT_EQ(3, Code("EventListener", {{"remove", true}, {"callback", "ZelSDKUI.OnEvent"}}));
  json listener = {{"eventName", "OnOptInChange"}, {"callback", "ZelSDKUI.OnEvent"}};
  EXPECT_EQ(0, Code("EventListener", listener));
  listener["remove"] = true;
  EXPECT_EQ(0, Code("EventListener", listener));
}

TEST_F(EventMessages, SendSDKAnalyticsPassesAnUnknownInnerMessageOn) {
  // Not a record of the analytics: tried as an ordinary message with the same input.
  json inner = Event("inner");
  inner["_msg"] = "TrackEvent";
  EXPECT_EQ(0, Code("SendSDKAnalytics", inner));
  // The inner message goes under the SDK's own session, whatever session the caller named.
  inner["session_id"] = "unknown";
  EXPECT_EQ(0, Code("SendSDKAnalytics", inner));
  EXPECT_EQ(2, Code("SendSDKAnalytics", {{"_msg", "NoSuchMessage"}}));
  // Itself as the inner message: the analytics' own answer, no recursion.
  EXPECT_EQ(8, Code("SendSDKAnalytics", {{"_msg", "SendSDKAnalytics"}}));
  ASSERT_EQ(0, Code("FlushEvent", json::object()));
  EXPECT_EQ(2u, TrackedEvents());
}

}  // namespace
}  // namespace zel::test
