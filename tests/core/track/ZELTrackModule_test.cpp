// Tests of the track module: what it counts, the payloads it builds, whom they are addressed
// to, and that nothing is queued while its lock is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/track/ZELTrackModule.h"
#include "foundation/TimerManager.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "tests/core/TrackTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using test::ParseJson;

class ZELTrackModuleTest : public test::TrackTest {
 protected:
  void SetUp() override {
    TrackTest::SetUp();
    track_ = ZELTrackModule::GetInstance();
    ASSERT_NE(nullptr, track_);
  }
  // The counter payload of every session, as a crash report would carry it.
  JsonValue Upload(const std::string* session = nullptr) {
    JsonValue out;
    track_->GetDataToUpload(&out, session);
    return out;
  }
  // The "TrackAPI" tasks run so far.
  std::vector<JsonValue> QueuedPayloads() { return ParamsOf(TaskCommand::TrackAPI); }
  std::vector<JsonValue> QueuedOf(const char* component) {
    std::vector<JsonValue> found;
    for (JsonValue& payload : QueuedPayloads()) {
      if (payload.GetMember("_component_id").AsString() == component) found.push_back(payload);
    }
    return found;
  }
  // The elements of a session in a payload.
  static const JsonValue& EventsOf(const JsonValue& payload, const std::string& session) {
    return payload.GetMember("_track_session_data").GetMember(session).GetMember(
        "_track_events_data");
  }
  static JsonValue EventNamed(const JsonValue& payload, const std::string& session,
                              const std::string& name) {
    const JsonValue& events = EventsOf(payload, session);
    for (int i = 0; i < events.Size(); ++i) {
      if (events.At(i).GetMember("event_name").AsString() == name) return events.At(i);
    }
    return JsonValue();
  }
  static std::vector<std::string> ModuleNamesOf(const JsonValue& payload,
                                                const std::string& session) {
    std::vector<std::string> names;
    const JsonValue& events = EventsOf(payload, session);
    for (int i = 0; i < events.Size(); ++i) {
      names.push_back(events.At(i).GetMember("api_module_name").AsString());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ZELTrackModule* track_ = nullptr;
};

TEST_F(ZELTrackModuleTest, MetricsCombineByNameAndAggregation) {
  struct Record {
    const char* metric;
    u32 value;
    u32 aggregation;
  };
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::vector<std::pair<u32, const char*>> expected;  // value, aggregation name, in order
  } cases[] = {
      {"sum", {{"m", 2, 1}, {"m", 3, 1}, {"m", 4, 1}}, {{9, "Sum"}}},
      {"none keeps the last", {{"m", 2, 0}, {"m", 3, 0}, {"m", 4, 0}}, {{4, "None"}}},
      {"one name under two aggregations", {{"m", 2, 1}, {"m", 5, 0}, {"m", 3, 1}, {"m", 6, 0}},
       {{5, "Sum"}, {6, "None"}}},
      {"an unknown aggregation keeps the first", {{"m", 7, 9}, {"m", 8, 9}}, {{7, ""}}},
      {"sum wraps at 32 bits", {{"m", 0xFFFFFFFFu, 1}, {"m", 2, 1}}, {{1, "Sum"}}},
  };
  for (const Case& c : cases) {
    for (const Record& r : c.records) {
      ASSERT_EQ(0, track_->AddMetricValue("", "e", "mod", r.metric, r.value, r.aggregation,
                                          nullptr));
    }
    const JsonValue metrics = EventNamed(Upload(), "", "e").GetMember("metrics");
    ASSERT_EQ(static_cast<int>(c.expected.size()), metrics.Size()) << c.what;
    for (int i = 0; i < metrics.Size(); ++i) {
      EXPECT_EQ("m", metrics.At(i).GetMember("name").AsString()) << c.what;
      EXPECT_EQ(static_cast<i32>(c.expected[i].first), metrics.At(i).GetMember("value").AsInt())
          << c.what;
      EXPECT_EQ(c.expected[i].second, metrics.At(i).GetMember("aggregation_type").AsString())
          << c.what;
    }
  }
}

TEST_F(ZELTrackModuleTest, MetadataMergesIntoTheSessionAndTravelsWithItsEvents) {
  struct Case {
    const char* what;
    std::vector<const char*> texts;
    const char* expected;  // the session's "component_metrics", or null for none
  } cases[] = {
      {"missing members are added", {R"({"component_metrics":{"a":1}})",
                                     R"({"component_metrics":{"a":2,"b":3}})"},
       R"({"a":1,"b":3})"},
      {"_replace overwrites", {R"({"component_metrics":{"a":1}})",
                               R"({"component_metrics":{"a":2,"b":3},"_replace":true})"},
       R"({"a":2,"b":3})"},
      {"invalid JSON is dropped", {R"({"component_metrics":{"a":1})", "not json"}, nullptr},
      {"no component_metrics is dropped", {R"({"a":1})", R"({"_replace":true})"}, nullptr},
      {"only valid texts count", {"{", R"({"component_metrics":{"k":"v"}})", "[1]"},
       R"({"k":"v"})"},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    for (const char* text : c.texts) {
      ASSERT_EQ(0, track_->TrackMicroEvent("", "e", "mod", 1, text)) << c.what;
    }
    const JsonValue payload = Upload();
    const JsonValue& session = payload.GetMember("_track_session_data").GetMember("");
    // The counts stay whatever the metadata was.
    EXPECT_EQ(static_cast<int>(c.texts.size()),
              EventNamed(payload, "", "e").GetMember("total_count").AsInt())
        << c.what;
    if (c.expected) {
      EXPECT_EQ(ParseJson(c.expected), session.GetMember("component_metrics")) << c.what;
    } else {
      EXPECT_FALSE(session.HasMember("component_metrics")) << c.what;
    }
  }
  EXPECT_TRUE(log.Has("ZELTrackModule_MergeMoreDataIntoEvent: invalid moreData JSON"));
  EXPECT_TRUE(log.Has("moreData missing 'component_metrics' key, data dropped"));
}

TEST_F(ZELTrackModuleTest, MetadataWaitsForAnUploadWithEvents) {
  // Collected metrics go only with events of their session; until then they are kept.
  ASSERT_EQ(0, track_->TrackAPI("", 0, -1, -1, "e", "mod", R"({"component_metrics":{"z":1}})"));
  EXPECT_EQ(0, track_->SetApiModule("", "mod", 1));
  ASSERT_EQ(0, track_->TrackEventDuration("", "e", 5, "mod", R"({"component_metrics":{"a":1}})"));
  ASSERT_EQ(0, track_->TrackMicroEvent("", "other", "mod", -1, R"({"component_metrics":{"b":2}})"));
  JsonValue payload = Upload();
  EXPECT_EQ(ParseJson(R"({"a":1,"b":2})"),
            payload.GetMember("_track_session_data").GetMember("").GetMember("component_metrics"));
  // The negative count became 0 and still made the event.
  EXPECT_EQ(0, EventNamed(payload, "", "other").GetMember("total_count").AsInt());
  ASSERT_EQ(0, track_->TrackMicroEvent("", "e", "mod", 1, nullptr));
  payload = Upload();
  EXPECT_FALSE(
      payload.GetMember("_track_session_data").GetMember("").HasMember("component_metrics"));
}

TEST_F(ZELTrackModuleTest, ThePayloadShape) {
  test::FakeClock clock;
  ASSERT_EQ(0, track_->TrackEventDuration("", "load", 1000, "io", nullptr));
  ASSERT_EQ(0, track_->TrackEventDuration("", "load", 234, "io", nullptr));
  ASSERT_EQ(0, track_->TrackMicroEvent("", "load", "io", 3, nullptr));
  ASSERT_EQ(0, track_->AddMetricValue("", "size", "io", "bytes", 10, 1, nullptr));
  for (u32 type : {0u, 1u, 2u, 9u}) {
    const std::string module = "type" + std::to_string(type);
    ASSERT_EQ(0, track_->TrackAPI("", type, 1, 0, "call", module.c_str(), nullptr));
  }
  clock.Advance(1500);
  const JsonValue payload = Upload();
  EXPECT_EQ("microevent", payload.GetMember("_component_id").AsString());
  EXPECT_EQ(1500, payload.GetMember("_duration").AsInt64());
  EXPECT_FALSE(payload.HasMember("session_id"));  // only a queued payload is addressed

  const JsonValue load = EventNamed(payload, "", "load");
  EXPECT_EQ(3, load.GetMember("total_count").AsInt());
  EXPECT_DOUBLE_EQ(1.234, load.GetMember("total_duration").AsDouble());
  EXPECT_NE(std::string::npos, payload.ToText().ToString().find("\"total_duration\": 1.234"));
  EXPECT_EQ("io", load.GetMember("api_module_name").AsString());
  EXPECT_FALSE(load.HasMember("metrics"));  // only events with metrics carry the member
  EXPECT_EQ(1, EventNamed(payload, "", "size").GetMember("metrics").Size());

  const char* names[] = {"Unknown", "External", "Internal", ""};
  int seen = 0;
  const JsonValue& events = EventsOf(payload, "");
  for (int i = 0; i < events.Size(); ++i) {
    const std::string module = events.At(i).GetMember("api_module_name").AsString();
    if (module.rfind("type", 0) != 0) continue;
    const int type = std::stoi(module.substr(4));
    EXPECT_EQ(names[type == 9 ? 3 : type], events.At(i).GetMember("api_module_type").AsString());
    ++seen;
  }
  EXPECT_EQ(4, seen);
  // The upload emptied the events; the next period starts now.
  clock.Advance(20);
  const JsonValue next = Upload();
  EXPECT_FALSE(next.HasMember("_track_session_data"));
  EXPECT_EQ(20, next.GetMember("_duration").AsInt64());
}

TEST_F(ZELTrackModuleTest, LargeTotalsAreSqueezedTo32Bits) {
  const i64 tooLong = (i64{1} << 32) + 1500;  // the 32-bit millisecond count is 1500
  ASSERT_EQ(0, track_->TrackEventDuration("", "long", tooLong, "m", nullptr));
  ASSERT_EQ(0, track_->TrackMicroEvent("", "many", "m", 0x7FFFFFFF, nullptr));
  ASSERT_EQ(0, track_->TrackMicroEvent("", "many", "m", 1, nullptr));
  const JsonValue payload = Upload();
  EXPECT_DOUBLE_EQ(1.5, EventNamed(payload, "", "long").GetMember("total_duration").AsDouble());
  EXPECT_EQ(std::numeric_limits<i32>::min(),
            EventNamed(payload, "", "many").GetMember("total_count").AsInt64());
}

TEST_F(ZELTrackModuleTest, RefusedRecordingsTouchNothing) {
  struct Case {
    const char* what;
    i32 result;
  } cases[] = {
      {"null event", track_->TrackMicroEvent("", nullptr, "m", 1, nullptr)},
      {"null event duration", track_->TrackEventDuration("", nullptr, 1, "m", nullptr)},
      {"null event metric", track_->AddMetricValue("", nullptr, "m", "x", 1, 1, nullptr)},
      {"negative count", track_->TrackMicroEvent("", "e", "m", -2, nullptr)},
      {"negative count, empty metadata", track_->TrackMicroEvent("", "e", "m", -2, "")},
      {"negative duration", track_->TrackEventDuration("", "e", -1, "m", nullptr)},
      {"empty module", track_->SetApiModule("", "", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(3, c.result) << c.what;
  JsonValue out;
  EXPECT_FALSE(track_->GetDataToUpload(&out, nullptr));
  // Both negative: only the declaration is recorded (and waits, having no session).
  EXPECT_EQ(0,
            track_->TrackAPI("", 1, -1, -1, "e", "declared", R"({"component_metrics":{"a":1}})"));
  out = JsonValue();
  EXPECT_TRUE(track_->GetDataToUpload(&out, nullptr));  // the type was set
  EXPECT_FALSE(out.HasMember("_track_session_data"));
  // A count of 0 makes the event with nothing counted; a null module counts under "".
  EXPECT_EQ(0, track_->TrackAPI(nullptr, 1, 0, -1, nullptr, nullptr, nullptr));
  const JsonValue made = EventNamed(Upload(), "", "");
  EXPECT_EQ(0, made.GetMember("total_count").AsInt());
  EXPECT_EQ("", made.GetMember("api_module_name").AsString());
}

TEST_F(ZELTrackModuleTest, UploadsOfOneSessionLeaveTheOthers) {
  const std::string host = OpenSession(test::ValidProduct("Host"));
  const std::string other = OpenSession(test::ValidProduct("Other"));
  ASSERT_EQ(0, SessionManager::GetInstance()->SetHostProduct(host));
  for (const std::string* session : {&host, &other}) {
    ASSERT_EQ(0, track_->TrackMicroEvent(session->c_str(), "e", "m", 1, nullptr));
  }
  ASSERT_EQ(0, track_->TrackMicroEvent("", "unsessioned", "m", 1, nullptr));

  // Another session's upload: the calls without a session wait for the host's.
  JsonValue payload = Upload(&other);
  EXPECT_EQ(1, payload.GetMember("_track_session_data").Size());
  EXPECT_FALSE(EventNamed(payload, other, "e").IsNull());
  payload = Upload(&host);
  EXPECT_EQ(2, payload.GetMember("_track_session_data").Size());
  EXPECT_FALSE(EventNamed(payload, "", "unsessioned").IsNull());
  EXPECT_FALSE(EventNamed(payload, host, "e").IsNull());

  // Queued uploads are addressed to the session asked for, else to the host session.
  ASSERT_EQ(0, track_->TrackMicroEvent(other.c_str(), "again", "m", 1, nullptr));
  EXPECT_TRUE(track_->GetDataToUpload(nullptr, &other));
  ASSERT_EQ(0, track_->TrackMicroEvent(other.c_str(), "again", "m", 1, nullptr));
  ZELTrackModule::OnUploadTimer("FlushEvent");
  std::vector<JsonValue> queued = QueuedOf("microevent");
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(other, queued[0].GetMember("session_id").AsString());
  EXPECT_EQ(host, queued[1].GetMember("session_id").AsString());
  EXPECT_FALSE(EventNamed(queued[1], other, "again").IsNull());
}

TEST_F(ZELTrackModuleTest, FlushWithNothingRecordedQueuesNothing) {
  test::LogCapture log;
  const std::string session = OpenSession();
  ZELTrackModule::OnUploadTimer("FlushEvent");
  ASSERT_EQ(0, track_->TrackMicroEvent(session.c_str(), "e", "m", 1, nullptr));
  ZELTrackModule::OnUploadTimer("FlushEvent");
  ZELTrackModule::OnUploadTimer("FlushEvent");
  EXPECT_EQ(1u, QueuedPayloads().size());
  EXPECT_EQ(2u, log.Matching("ZELTrackModules::GetDataToUpload: No data to upload").size());
  EXPECT_TRUE(log.Has("ZELTrackModules::FlushEvent called: Uploading data if any.."));
}

TEST_F(ZELTrackModuleTest, ANewModuleOfASessionIsAnnouncedOnce) {
  const std::string session = OpenSession();
  ASSERT_EQ(0, track_->SetApiModule(session, "Editor", 2));
  ASSERT_EQ(0, track_->SetApiModule(session, "Editor", 1));  // known: no second report
  ASSERT_EQ(0, track_->TrackAPI(session.c_str(), 1, 1, 1, "e", "Editor", nullptr));
  ASSERT_EQ(0, track_->TrackAPI(session.c_str(), 1, 1, 1, "e", "Viewer", nullptr));
  std::vector<JsonValue> modules = QueuedOf("module");
  ASSERT_EQ(2u, modules.size());
  EXPECT_EQ(session, modules[0].GetMember("session_id").AsString());
  EXPECT_EQ("Internal",
            EventsOf(modules[0], session).At(0).GetMember("api_module_type").AsString());
  EXPECT_EQ(std::vector<std::string>{"Viewer"}, ModuleNamesOf(modules[1], session));
  // The last type set is the module's type in the counts.
  EXPECT_EQ("External", EventNamed(Upload(), session, "e").GetMember("api_module_type").AsString());
}

TEST_F(ZELTrackModuleTest, DeclarationsWithoutASessionSurviveAnotherSessionsReport) {
  const std::string host = OpenSession(test::ValidProduct("Host"));
  const std::string other = OpenSession(test::ValidProduct("Other"));
  ASSERT_EQ(0, SessionManager::GetInstance()->SetHostProduct(host));
  ASSERT_EQ(0, track_->SetApiModule("", "Unsessioned", 1));  // waits: no session
  EXPECT_TRUE(QueuedPayloads().empty());
  ASSERT_EQ(0, track_->SetApiModule(other, "OtherModule", 1));
  std::vector<JsonValue> modules = QueuedOf("module");
  ASSERT_EQ(1u, modules.size());
  EXPECT_EQ(1, modules[0].GetMember("_track_session_data").Size());
  EXPECT_EQ(std::vector<std::string>{"OtherModule"}, ModuleNamesOf(modules[0], other));

  // The host session's report takes the declaration without a session along.
  ASSERT_EQ(0, track_->SetApiModule(host, "HostModule", 1));
  modules = QueuedOf("module");
  ASSERT_EQ(2u, modules.size());
  EXPECT_EQ(std::vector<std::string>{"HostModule"}, ModuleNamesOf(modules[1], host));
  EXPECT_EQ(std::vector<std::string>{"Unsessioned"}, ModuleNamesOf(modules[1], ""));
  // Reported declarations are gone: a further report finds nothing to say.
  track_->ReportApiModules(nullptr, &host, nullptr, 0);
  track_->ReportApiModules(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(2u, QueuedOf("module").size());
}

TEST_F(ZELTrackModuleTest, ACrashReportCarriesBothPayloadsInItsParameters) {
  const std::string counted = OpenSession();
  ASSERT_EQ(0, track_->SetApiModule("", "Pending", 1));
  ASSERT_EQ(0, track_->TrackMicroEvent(counted.c_str(), "e", "m", 1, nullptr));

  JsonValue params = test::ParseJson(R"({"reason":"crash"})");
  track_->ReportApiModules(&params, nullptr, nullptr, 0);
  EXPECT_EQ("module", params.GetMember("_component_id").AsString());
  EXPECT_TRUE(track_->GetDataToUpload(&params, nullptr));
  EXPECT_EQ("microevent", params.GetMember("_component_id").AsString());
  EXPECT_EQ(std::vector<std::string>{"Pending"}, ModuleNamesOf(params, ""));
  EXPECT_EQ(1, EventsOf(params, counted).Size());
  EXPECT_EQ("crash", params.GetMember("reason").AsString());

  // Without counter data the module lists go too.
  ASSERT_EQ(0, track_->SetApiModule("", "Later", 1));
  JsonValue again;
  track_->GetDataToUpload(&again, nullptr);  // clears the flags of the declaration above
  again = JsonValue();
  track_->ReportApiModules(&again, nullptr, nullptr, 0);
  EXPECT_FALSE(track_->GetDataToUpload(&again, nullptr));
  EXPECT_FALSE(again.HasMember("_track_session_data"));
  EXPECT_EQ("microevent", again.GetMember("_component_id").AsString());
  EXPECT_TRUE(QueuedPayloads().empty());
}

TEST_F(ZELTrackModuleTest, NothingIsQueuedWhileTheLockIsHeld) {
  const std::string session = OpenSession();
  // Right before each queue another thread records: it would wait for a held lock. The
  // recordings are waited for only at the end, when no lock can be held any more.
  int checks = 0;
  bool blocked = false;
  std::vector<std::future<i32>> recordings;
  const std::function<void()> probe = [&] {
    ++checks;
    recordings.push_back(std::async(std::launch::async, [&] {
      return track_->AddMetricValue(session.c_str(), "probe", "m", "n", 1, 1, nullptr);
    }));
    if (recordings.back().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      blocked = true;
    }
  };
  test::ScopedSeam<std::function<void()>> hook(&ZELTrackModule::SetBeforeQueueHookForTesting,
                                               probe);
  ASSERT_EQ(0, track_->SetApiModule(session, "New", 1));
  ASSERT_EQ(0, track_->TrackAPI(session.c_str(), 1, 1, 1, "e", "AlsoNew", nullptr));
  track_->ReportApiModules(nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(0, track_->SetApiModule("", "Waiting", 1));
  track_->ReportApiModules(nullptr, &session, nullptr, 0);
  EXPECT_TRUE(track_->GetDataToUpload(nullptr, &session));
  ZELTrackModule::OnUploadTimer("FlushEvent");
  EXPECT_EQ(5, checks);
  EXPECT_FALSE(blocked);
}

TEST_F(ZELTrackModuleTest, ConcurrentRecordingsAddUp) {
  const std::string session = OpenSession();
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "thread" + std::to_string(t);
      for (int i = 0; i < kCalls; ++i) {
        track_->TrackMicroEvent(session.c_str(), "shared", "m", 1, nullptr);
        track_->TrackEventDuration(session.c_str(), "shared", 2, "m", nullptr);
        track_->AddMetricValue(session.c_str(), own.c_str(), "m", "n", 1, 1, nullptr);
        if (i % 500 == 0) track_->SetApiModule(session, own + std::to_string(i), 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const JsonValue payload = Upload(&session);
  const JsonValue shared = EventNamed(payload, session, "shared");
  EXPECT_EQ(kThreads * kCalls, shared.GetMember("total_count").AsInt());
  EXPECT_DOUBLE_EQ(kThreads * kCalls * 2 / 1000.0, shared.GetMember("total_duration").AsDouble());
  for (int t = 0; t < kThreads; ++t) {
    const JsonValue own = EventNamed(payload, session, "thread" + std::to_string(t));
    EXPECT_EQ(kCalls, own.GetMember("metrics").At(0).GetMember("value").AsInt());
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kCalls / 500), QueuedOf("module").size());
}

TEST_F(ZELTrackModuleTest, UploadsWhileHostThreadsRecordLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 5000;
  std::atomic<bool> recording{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string event = "e" + std::to_string(t % 3);
      for (int i = 0; i < kCalls; ++i) {
        track_->TrackMicroEvent("", event.c_str(), "m", 1, nullptr);
        track_->TrackEventDuration("", event.c_str(), 1, "m", nullptr);
      }
    });
  }
  long long counted = 0;
  long long durations = 0;
  auto collect = [&] {
    const JsonValue events = EventsOf(Upload(), "");
    for (int i = 0; i < events.Size(); ++i) {
      counted += events.At(i).GetMember("total_count").AsInt64();
      durations += static_cast<long long>(events.At(i).GetMember("total_duration").AsDouble() *
                                              1000.0 +
                                          0.5);
    }
  };
  std::thread uploader([&] {
    while (recording.load()) collect();
  });
  for (std::thread& thread : threads) thread.join();
  recording = false;
  uploader.join();
  collect();
  EXPECT_EQ(kThreads * kCalls, counted);
  EXPECT_EQ(kThreads * kCalls, durations);
}

TEST_F(ZELTrackModuleTest, TheFirstRecordingSetsTheUploadTimer) {
  test::ScopedSeam<i64> period(&ZELTrackModule::SetUploadPeriodForTesting, 2);
  const std::string session = OpenSession();
  {
    test::FakeClock clock;
    TimerManager* timers = TimerManager::GetInstance();
    const size_t before = timers->TimerCount();
    ASSERT_EQ(0, track_->TrackMicroEvent(session.c_str(), "e", "m", 1, nullptr));
    ASSERT_EQ(0, track_->TrackMicroEvent(session.c_str(), "e", "m", 1, nullptr));
    EXPECT_EQ(before + 1, timers->TimerCount());
    clock.Advance(1000);
    SetTimer("", 0, CallbackHolder());
    EXPECT_EQ(0, tasks_->QueuedCount() + tasks_->Count());
    clock.Advance(1000);
    SetTimer("", 0, CallbackHolder());
  }
  std::vector<JsonValue> queued = QueuedOf("microevent");
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(session, queued[0].GetMember("session_id").AsString());
  EXPECT_EQ(2000, queued[0].GetMember("_duration").AsInt64());
  EXPECT_EQ(2, EventNamed(queued[0], session, "e").GetMember("total_count").AsInt());
}

TEST_F(ZELTrackModuleTest, TheUploadPeriodComesFromTheConfiguration) {
  test::LogCapture log;
  struct Case {
    i64 hours;
    long long seconds;
  } cases[] = {{3, 10800}, {0, 3600}, {-2, 3600}};
  for (const Case& c : cases) {
    ConfigurationManager::GetInstance()->SetValue("APIUsageUploadFrequencyHours", c.hours,
                                                  kConfigScopeGlobal);
    ZELTrackModule::ScheduleTimerCheckUploadDurationReached();
    EXPECT_TRUE(log.Has("Scheduling timer for " + std::to_string(c.seconds) + " seconds"))
        << c.hours;
  }
}

}  // namespace
}  // namespace zel
