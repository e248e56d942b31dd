// Active and idle time of the sessions: heart beats, idle gaps, the periodic report, the report
// at the session's end and the settings, on a clock that moves only when told.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/sessions/SessionManager.h"
#include "core/tasks/TaskManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/TimeUtils.h"
#include "foundation/TimerManager.h"
#include "policy/ConfigurationManager.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/FakeClock.h"

namespace zel {
namespace {

using test::RecordingTaskManager;

constexpr i64 kSecond = 1000;
constexpr i64 kMinute = 60 * kSecond;

// Time moves only by Advance: the worker's sleeps take real time and leave it alone.
class StillClock : public test::FakeClock {
 public:
  void SleepMs(u64 ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

class SessionManagerActiveIdleTest : public test::RoadTest {
 protected:
  void SetUp() override {
    test::RoadTest::SetUp();
    // The timer is ticked by the tests alone.
    SetTimer(TimerManager::kManualTrigger, 0, CallbackHolder());
    sessions_ = SessionManager::GetInstance();
    session_ = OpenSession();
    start_ = Record().GetMember("session_start_time").AsInt64();
  }

  JsonValue Record() {
    JsonValue record;
    sessions_->GetSessionDataValue(session_, "", record);
    return record;
  }
  JsonValue Metrics(const char* kind) {
    return Record().GetMember("active_idle_metrics").GetMember(kind);
  }
  // The worker's HeartBeat step for a beat of the kind at ms after the session's start.
  bool BeatAt(i64 ms, const char* kind, JsonValue* params = nullptr) {
    AdvanceTo(ms);
    JsonValue beat = WithSession(session_);
    beat["_type"] = kind;
    const bool reported = sessions_->UpdateHeartBeat(session_, beat);
    if (params) *params = beat;
    return reported;
  }
  void AdvanceTo(i64 ms) {
    const i64 now = GetTimeNow(kTimeUnitMilliseconds) - start_;
    ASSERT_GE(ms, now);
    clock_.Advance(static_cast<u64>(ms - now));
  }

  StillClock clock_;
  SessionManager* sessions_ = nullptr;
  std::string session_;
  i64 start_ = 0;
};

TEST_F(SessionManagerActiveIdleTest, ANewSessionHasNothingToReport) {
  const JsonValue record = Record();
  EXPECT_EQ(start_, GetTimeNow(kTimeUnitMilliseconds));
  EXPECT_EQ(start_ / 1000, record.GetMember("AILastUploadedTime").AsInt64());
  for (const char* kind : {"machine", "user"}) {
    JsonValue only;
    only["last_hb"] = start_;
    EXPECT_EQ(only, Metrics(kind)) << kind;
  }
  EXPECT_FALSE(SessionManager::HasActiveIdleActivity(record, nullptr));
  EXPECT_EQ((std::vector<std::string>{"machine", "user"}), GetActiveIdleTypes(nullptr));
  EXPECT_EQ((std::vector<std::string>{"user"}), GetActiveIdleTypes("user"));
}

TEST_F(SessionManagerActiveIdleTest, BeatsUnderTheIdleDurationAddUpToActiveTime) {
  for (i64 at : {1 * kMinute, 2 * kMinute, 3 * kMinute}) {
    EXPECT_FALSE(BeatAt(at, "machine")) << at;
  }
  const JsonValue machine = Metrics("machine");
  EXPECT_EQ(180000, machine.GetMember("active_time").AsInt64());
  EXPECT_EQ(start_, machine.GetMember("active_time_start").AsInt64());
  EXPECT_EQ(start_ + 3 * kMinute, machine.GetMember("last_hb").AsInt64());
  JsonValue untouched;
  untouched["last_hb"] = start_;
  EXPECT_EQ(untouched, Metrics("user")) << "kinds are apart";
  // A 2-minute gap is still active time; a beat of a kind the record lacks does nothing.
  EXPECT_FALSE(BeatAt(5 * kMinute, "machine"));
  EXPECT_EQ(300000, Metrics("machine").GetMember("active_time").AsInt64());
  EXPECT_FALSE(BeatAt(5 * kMinute, "other"));
  EXPECT_FALSE(Record().GetMember("active_idle_metrics").HasMember("other"));
  JsonValue stranger = WithSession("unknown");
  stranger["_type"] = "machine";
  EXPECT_FALSE(sessions_->UpdateHeartBeat("unknown", stranger));
}

TEST_F(SessionManagerActiveIdleTest, AnIdleGapIsReportedAndRestartsTheKind) {
  struct Case {
    const char* what;
    i64 gap;
    bool reported;
  };
  const Case cases[] = {
      {"2 minutes", 2 * kMinute, false},
      {"just under the idle duration", 5 * kMinute - 1, false},
      {"the idle duration", 5 * kMinute, true},
      {"10 minutes", 10 * kMinute, true},
  };
  i64 at = 0;
  for (const Case& c : cases) {
    at += kMinute;
    BeatAt(at, "user");  // some active time first
    const JsonValue before = Metrics("user");
    at += c.gap;
    JsonValue params;
    EXPECT_EQ(c.reported, BeatAt(at, "user", &params)) << c.what;
    if (!c.reported) continue;
    const JsonValue& report = params.GetMember("_heart_beat");
    ASSERT_EQ(1, report.GetMember("types").Size()) << c.what;
    const JsonValue& user = report.GetMember("types").GetMember("user");
    EXPECT_EQ(before.GetMember("active_time"), user.GetMember("active_time")) << c.what;
    EXPECT_EQ(before.GetMember("active_time_start"), user.GetMember("active_time_start"));
    EXPECT_EQ(c.gap, user.GetMember("idle_time").AsInt64()) << c.what;
    EXPECT_EQ(start_ + at - c.gap, user.GetMember("idle_time_start").AsInt64()) << c.what;
    EXPECT_EQ(300000, report.GetMember("RUVMaxIdleDuration").AsInt64());
    JsonValue restarted;
    restarted["last_hb"] = start_ + at;
    EXPECT_EQ(restarted, Metrics("user")) << c.what << ": the kind starts over";
  }
  EXPECT_EQ(1, Metrics("machine").Size()) << "the other kind is left alone";
}

TEST_F(SessionManagerActiveIdleTest, TheHeartBeatCommandWritesAnEventOnlyForAnIdleGap) {
  auto run = [&](i64 at) {
    AdvanceTo(at);
    JsonValue params = WithSession(session_);
    params["_type"] = "machine";
    params["_command"] = "HeartBeat";
    Task task(TaskCommand::HeartBeat, params);
    return TaskManager::GetInstance()->ProcessTask(task);
  };
  EXPECT_EQ(0, run(1 * kMinute));
  EXPECT_EQ(0, run(3 * kMinute));
  EXPECT_TRUE(EventsOf("HeartBeat").empty());
  EXPECT_EQ(0, run(13 * kMinute));
  const auto events = EventsOf("HeartBeat");
  ASSERT_EQ(1u, events.size());
  const JsonValue& machine =
      events[0].GetMember("_heart_beat").GetMember("types").GetMember("machine");
  EXPECT_EQ(180000, machine.GetMember("active_time").AsInt64());
  EXPECT_EQ(600000, machine.GetMember("idle_time").AsInt64());
  EXPECT_EQ(start_ + 3 * kMinute, machine.GetMember("idle_time_start").AsInt64());
}

TEST_F(SessionManagerActiveIdleTest, TheThrottleOfTheHeartBeatMessage) {
  auto beat = [&](const char* kind) {
    JsonValue input = WithSession(session_);
    input["_type"] = kind;
    return sessions_->HeartBeat(input);
  };
  EXPECT_EQ(3, beat("other"));
  EXPECT_EQ(3, beat(""));
  EXPECT_EQ(0, beat("machine"));
  clock_.Advance(999);
  EXPECT_EQ(8, beat("machine"));
  EXPECT_EQ(0, beat("user")) << "kinds are throttled apart";
  clock_.Advance(1);
  EXPECT_EQ(0, beat("machine"));
  EXPECT_EQ(8, beat("user"));
  JsonValue unknown = WithSession("unknown");
  unknown["_type"] = "user";
  EXPECT_EQ(3, sessions_->HeartBeat(unknown));
}

class ActiveIdleUploadTest : public SessionManagerActiveIdleTest {
 protected:
  void SetUp() override {
    recorder_ = RecordingTaskManager::Install();
    SessionManagerActiveIdleTest::SetUp();
  }
  std::vector<test::ProcessedTask> Uploads() {
    std::vector<test::ProcessedTask> uploads;
    for (const auto& task : recorder_->Processed()) {
      if (task.command == TaskCommand::ActiveIdleUploadDurationReached) uploads.push_back(task);
    }
    return uploads;
  }
  // In real time: the fake clock stands still.
  static void WaitReally(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Waits for at least the expected uploads, then until the worker has taken everything
  // queued so far; the uploads it took. The worker ticks the timers too, between tasks, so an
  // upload may come from either.
  size_t Uploaded(size_t expected) {
    WaitReally([&] { return Uploads().size() >= expected; });
    JsonValue marker;
    marker["marker"] = ++markers_;
    TaskManager::AddTask(TaskCommand::Initialize, marker, kNoChecks);
    WaitReally([&] {
      for (const auto& task : recorder_->Processed()) {
        if (task.params.GetMember("marker").AsInt() == markers_) return true;
      }
      return false;
    });
    return Uploads().size();
  }
  // Runs the timer's callback.
  size_t CheckUploads(size_t expected) {
    sessions_->UploadDurationReached();
    return Uploaded(expected);
  }

  static constexpr u32 kNoChecks = 1 | 2 | 4;
  int markers_ = 0;

  RecordingTaskManager* recorder_ = nullptr;
};

TEST_F(ActiveIdleUploadTest, TheReportIsPeriodicAndOnlyForKindsWithActivity) {
  JsonValue quiet = test::ValidProduct("Quiet");
  const std::string quietSession = SessionManager::GetInstance()->AddProduct(Product(&quiet), true);
  for (i64 at = kMinute; at <= 7 * 60 * kMinute + 59 * kMinute; at += 4 * kMinute) {
    BeatAt(at, "machine");
  }
  // Every 4 minutes up to 7 h 57 min; the report is due at 8 h.
  AdvanceTo(8 * 60 * kMinute - kSecond);
  EXPECT_EQ(0u, CheckUploads(0)) << "not due yet";
  AdvanceTo(8 * 60 * kMinute);
  ASSERT_EQ(1u, CheckUploads(1)) << "due for the session with beats only";
  const test::ProcessedTask upload = Uploads()[0];
  EXPECT_EQ(session_, upload.params.GetMember("session_id").AsString());
  const JsonValue& types = upload.params.GetMember("_heart_beat").GetMember("types");
  ASSERT_EQ(1, types.Size()) << "the user kind had no activity";
  const JsonValue& machine = types.GetMember("machine");
  // From the session's start on, and the 3 minutes since the last beat (7 h 57 min) too.
  EXPECT_EQ(8 * 60 * kMinute, machine.GetMember("active_time").AsInt64());
  EXPECT_EQ(start_, machine.GetMember("active_time_start").AsInt64());
  EXPECT_EQ(0, machine.GetMember("idle_time").AsInt64());
  EXPECT_EQ(start_ + 8 * 60 * kMinute, machine.GetMember("idle_time_start").AsInt64());
  EXPECT_EQ((start_ + 8 * 60 * kMinute) / 1000, Record().GetMember("AILastUploadedTime").AsInt64());
  // Not again within the next period.
  AdvanceTo(8 * 60 * kMinute + kMinute);
  EXPECT_EQ(1u, CheckUploads(1));
  (void)quietSession;
}

TEST_F(ActiveIdleUploadTest, TheHeartBeatMessageQueuesOnlyAcceptedBeats) {
  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
  ASSERT_NE(nullptr, handler);
  auto send = [&](const char* kind, const std::string& session) {
    JsonValue input = WithSession(session);
    input["_type"] = kind;
    std::string output;
    handler->ProcessMessage("HeartBeat", input.ToText().ToString(), output);
    JsonValue reply;
    reply.Parse(output);
    return reply.GetMember("_returnCode").AsInt();
  };
  struct Case {
    const char* what;
    const char* kind;
    bool ownSession;
    u64 advanceMs;
    int code;
  };
  const Case cases[] = {
      {"unknown kind", "other", true, 0, 3},     {"unknown session", "user", false, 0, 3},
      {"first user beat", "user", true, 0, 0},   {"within 1000 ms", "user", true, 999, 8},
      {"machine apart", "machine", true, 0, 0},  {"a second later", "user", true, 1, 0},
      {"machine within", "machine", true, 0, 8},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    clock_.Advance(c.advanceMs);
    EXPECT_EQ(c.code, send(c.kind, c.ownSession ? session_ : "unknown")) << c.what;
    if (c.code == 0) ++accepted;
  }
  Uploaded(0);
  int queued = 0;
  for (const auto& task : recorder_->Processed()) {
    if (task.command == TaskCommand::HeartBeat) ++queued;
  }
  EXPECT_EQ(accepted, queued) << "a refused beat queues nothing";
}

TEST_F(ActiveIdleUploadTest, TheSettingsMessageSetsTheDurationsAndTheTimer) {
  JsonValue message;
  message["msg"] = "Other";
  EXPECT_EQ(3, sessions_->OnSessionDataMessage(message));
  ConfigurationManager* config = ConfigurationManager::GetInstance();
  struct Case {
    const char* what;
    i64 maxIdle;
    i64 frequency;
    u64 maxIdleAfter;
    u64 frequencyAfter;
  };
  const Case cases[] = {
      {"zeros are ignored", 0, 0, 300000, 28800},
      {"ms and s", 90000, 60, 90000, 60},
      {"one alone", 0, 120, 90000, 120},
      {"again 60 s", 0, 60, 90000, 60},
  };
  for (const Case& c : cases) {
    message["msg"] = "ActiveIdle";
    message["RUVMaxIdleDuration"] = c.maxIdle;
    message["RUVActiveIdleUploadFrequency"] = c.frequency;
    EXPECT_EQ(0, sessions_->OnSessionDataMessage(message)) << c.what;
    EXPECT_EQ(c.maxIdleAfter, config->GetRUVMaxIdleDuration()) << c.what;
    EXPECT_EQ(c.frequencyAfter, config->GetRUVActiveIdleUploadFrequency()) << c.what;
  }
  // The timer's period and the due check are 60 s now (the timer was set again at time 0).
  BeatAt(10 * kSecond, "user");
  AdvanceTo(59 * kSecond);
  SetTimer("", 0, CallbackHolder());
  EXPECT_EQ(0u, Uploaded(0));
  AdvanceTo(60 * kSecond);
  SetTimer("", 0, CallbackHolder());
  ASSERT_EQ(1u, Uploaded(1));
  const JsonValue user =
      Uploads()[0].params.GetMember("_heart_beat").GetMember("types").GetMember("user");
  EXPECT_EQ(60000, user.GetMember("active_time").AsInt64());
  EXPECT_EQ(0, user.GetMember("idle_time").AsInt64());
  // And a gap of 100 s is idle. The worker ticks the timers on its own too: with the 60 s
  // period due again, its tick between the clock's jump and the beat could report the gap
  // first. An hour's period leaves the gap to the beat.
  message["RUVMaxIdleDuration"] = 0;
  message["RUVActiveIdleUploadFrequency"] = 3600;
  EXPECT_EQ(0, sessions_->OnSessionDataMessage(message));
  EXPECT_TRUE(BeatAt(160 * kSecond, "user"));
}

TEST_F(SessionManagerActiveIdleTest, TheSessionsEndCarriesTheLastReport) {
  JsonValue quiet = test::ValidProduct("Quiet");
  const std::string quietSession = SessionManager::GetInstance()->AddProduct(Product(&quiet), true);
  BeatAt(1 * kMinute, "machine");
  BeatAt(2 * kMinute, "machine");
  BeatAt(2 * kMinute, "user");
  BeatAt(6 * kMinute, "machine");
  BeatAt(9 * kMinute, "user");  // idle, reported then: the kind starts over at 9 min
  AdvanceTo(10 * kMinute);
  struct Case {
    const char* what;
    std::string session;
    bool crash;
  };
  const Case cases[] = {
      {"closed", session_, false},
      {"crashed", session_, true},
      {"no beats", quietSession, false},
  };
  for (const Case& c : cases) {
    JsonValue params = WithSession(c.session);
    ASSERT_TRUE(sessions_->AttachSessionData(params, c.crash)) << c.what;
    if (!c.crash) sessions_->DropSessionData(params);
    EXPECT_FALSE(params.HasMember("_sessionData")) << c.what;
    if (c.session == quietSession) {
      EXPECT_FALSE(params.HasMember("_heart_beat")) << c.what;
      continue;
    }
    const JsonValue& types = params.GetMember("_heart_beat").GetMember("types");
    const JsonValue& machine = types.GetMember("machine");
    EXPECT_EQ(10 * kMinute, machine.GetMember("active_time").AsInt64()) << c.what;
    EXPECT_EQ(start_, machine.GetMember("active_time_start").AsInt64()) << c.what;
    EXPECT_EQ(0, machine.GetMember("idle_time").AsInt64()) << c.what;
    EXPECT_EQ(start_ + 10 * kMinute, machine.GetMember("idle_time_start").AsInt64()) << c.what;
    const JsonValue& user = types.GetMember("user");
    EXPECT_EQ(kMinute, user.GetMember("active_time").AsInt64()) << c.what;
    EXPECT_EQ(start_ + 9 * kMinute, user.GetMember("active_time_start").AsInt64()) << c.what;
  }
  // The session's own record is not changed by its end reports.
  EXPECT_EQ(start_ + 6 * kMinute, Metrics("machine").GetMember("last_hb").AsInt64());
}

TEST_F(SessionManagerActiveIdleTest, TheUnInitializeEventCarriesTheReport) {
  BeatAt(1 * kMinute, "machine");
  AdvanceTo(2 * kMinute);
  JsonValue params = WithSession(session_);
  ASSERT_TRUE(sessions_->AttachSessionData(params, false));
  params["_command"] = "UnInitialize";
  Task task(TaskCommand::UnInitialize, params);
  TaskManager::GetInstance()->ProcessTask(task);
  const auto events = EventsOf("UnInitialize");
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(2 * kMinute, events[0]
                             .GetMember("_heart_beat")
                             .GetMember("types")
                             .GetMember("machine")
                             .GetMember("active_time")
                             .AsInt64());
  EXPECT_FALSE(events[0].HasMember("_sessionData"));
}

TEST_F(SessionManagerActiveIdleTest, AClockSetBackAddsNoNegativeTime) {
  BeatAt(2 * kMinute, "machine");
  JsonValue record = Record();
  record["active_idle_metrics"]["machine"]["last_hb"] = start_ + 4 * kMinute;  // a later clock
  JsonValue params;
  params["_type"] = "machine";
  EXPECT_FALSE(SessionManager::UpdateActiveIdle(record, params, false));
  EXPECT_EQ(2 * kMinute, record.GetMember("active_idle_metrics")
                             .GetMember("machine")
                             .GetMember("active_time")
                             .AsInt64());
}

}  // namespace
}  // namespace zel
