// Active and idle time of the sessions, per kind of activity: heart beats closer together than
// the maximum idle duration add up to active time; a longer gap is an idle period and is
// reported at once; the timer "ActiveIdleUpload" and the session's end report the rest.
#include <utility>
#include <vector>

#include "core/common/ReadWriteScope.h"
#include "core/sessions/SessionManager.h"
#include "core/common/TaskQueue.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/SingletonManager.h"
#include "foundation/TimeUtils.h"
#include "foundation/TimerManager.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigurationManager.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr const char* kActiveIdleTimer = "ActiveIdleUpload";
constexpr i64 kHeartBeatThrottleMs = 1000;

i64 NowMs() { return GetTimeNow(kTimeUnitMilliseconds); }

i64 MaxIdleDurationMs() {
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
  return config ? static_cast<i64>(config->GetRUVMaxIdleDuration())
                : config_keys::kRUVMaxIdleDurationMinutesDefault * 60000;
}

i64 UploadFrequencySeconds() {
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
  return config ? static_cast<i64>(config->GetRUVActiveIdleUploadFrequency())
                : config_keys::kRUVActiveIdleUploadFrequencyHoursDefault * 3600;
}

int OnActiveIdleTimer(u64 /*timerName*/, u64 /*context*/) {
  RunGuarded("SessionManager::UploadDurationReached", [] {
    if (SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOnly)) {
      sessions->UploadDurationReached();
    }
  });
  return 0;
}

}  // namespace

std::vector<std::string> GetActiveIdleTypes(const char* kind) {
  if (kind != nullptr) return {kind};
  return {"machine", "user"};
}

void SessionManager::InitActiveIdle(JsonValue& record) {
  if (record.GetMember("session_start_time").AsBool()) return;
  const i64 now = NowMs();
  record["session_start_time"] = now;
  record["AILastUploadedTime"] = now / 1000;
  ResetActiveIdle(record, nullptr, now);
}

void SessionManager::ResetActiveIdle(JsonValue& record, const char* kind, i64 timeMs) {
  const i64 time = timeMs == 0 ? NowMs() : timeMs;
  for (const std::string& each : GetActiveIdleTypes(kind)) {
    JsonValue metrics;
    metrics["last_hb"] = time;
    record["active_idle_metrics"][each] = std::move(metrics);
  }
}

bool SessionManager::HasActiveIdleActivity(const JsonValue& record, const char* kind) {
  const JsonValue& start = record.GetMember("session_start_time");
  const JsonValue& metrics = record.GetMember("active_idle_metrics");
  for (const std::string& each : GetActiveIdleTypes(kind)) {
    if (metrics.GetMember(each).GetMember("last_hb") != start) return true;
  }
  return false;
}

bool SessionManager::ReportActiveIdle(JsonValue& record, JsonValue& params, const std::string& kind,
                                      i64 nowMs, i64 idleMs) {
  const JsonValue& metrics = record.GetMember("active_idle_metrics").GetMember(kind);
  JsonValue report;
  report["active_time"] = metrics.GetMember("active_time");
  report["active_time_start"] = metrics.GetMember("active_time_start");
  report["idle_time"] = idleMs;
  report["idle_time_start"] = nowMs - idleMs;
  JsonValue& heartBeat = params["_heart_beat"];
  heartBeat["types"][kind] = std::move(report);
  heartBeat["RUVMaxIdleDuration"] = MaxIdleDurationMs();
  ResetActiveIdle(record, kind.c_str(), 0);
  return true;
}

bool SessionManager::UpdateActiveIdle(JsonValue& record, JsonValue& params, bool upload) {
  const std::string kind = params.GetMember("_type").AsString();
  if (!upload && !record.GetMember("active_idle_metrics").GetMember(kind).AsBool()) return false;
  bool reported = false;
  for (const std::string& each : GetActiveIdleTypes(upload ? nullptr : kind.c_str())) {
    if (upload && !HasActiveIdleActivity(record, each.c_str())) continue;
    const i64 maxIdle = MaxIdleDurationMs();
    JsonValue& metrics = record["active_idle_metrics"][each];
    const i64 last = metrics.GetMember("last_hb").AsInt64();
    const i64 now = NowMs();
    const i64 gap = now - last;
    if (gap >= maxIdle) {
      // An idle period; the gap is no active time.
      reported = ReportActiveIdle(record, params, each, now, gap) || reported;
      continue;
    }
    if (metrics.GetMember("active_time").AsInt64() == 0) metrics["active_time_start"] = last;
    // A clock set back gives no negative active time.
    metrics["active_time"] = metrics.GetMember("active_time").AsInt64() + (gap > 0 ? gap : 0);
    metrics["last_hb"] = now;
    if (upload) reported = ReportActiveIdle(record, params, each, now, 0) || reported;
  }
  return reported;
}

bool SessionManager::IsActiveIdleUploadDue(JsonValue& record, JsonValue& params) {
  if (!HasActiveIdleActivity(record, nullptr)) return false;
  const i64 nowS = GetTimeNow(kTimeUnitSeconds);
  if (nowS - record.GetMember("AILastUploadedTime").AsInt64() < UploadFrequencySeconds()) {
    return false;
  }
  record["AILastUploadedTime"] = nowS;
  return UpdateActiveIdle(record, params, true);
}

i32 SessionManager::CheckHeartBeatCall(JsonValue& record, const JsonValue& input) {
  const std::string kind = input.GetMember("_type").AsString();
  if (kind.empty() || !record.GetMember("active_idle_metrics").GetMember(kind).AsBool()) {
    return kResultInvalidArgs;
  }
  JsonValue& metrics = record["active_idle_metrics"][kind];
  const i64 now = NowMs();
  if (now - metrics.GetMember("last_hb_called").AsInt64() < kHeartBeatThrottleMs) {
    return kResultDisabled;
  }
  metrics["last_hb_called"] = now;
  return kResultOk;
}

bool SessionManager::FinalizeActiveIdle(JsonValue& record, JsonValue& params) {
  if (!HasActiveIdleActivity(record, nullptr)) return false;
  const bool reported = UpdateActiveIdle(record, params, true);
  ResetActiveIdle(record, nullptr, record.GetMember("session_start_time").AsInt64());
  return reported;
}

i32 SessionManager::HeartBeat(const JsonValue& input) {
  const std::string id = input.GetMember("session_id").AsString();
  WriteScope guard(lock_);
  return HasSession(id) ? CheckHeartBeatCall(sessions_[id], input) : 3;
}

bool SessionManager::UpdateHeartBeat(const std::string& sessionId, JsonValue& params) {
  WriteScope guard(lock_);
  if (!HasSession(sessionId)) return false;
  return UpdateActiveIdle(sessions_[sessionId], params, false);
}

void SessionManager::UploadDurationReached() {
  ZEL_LOG(kLogDev, "Checking for upload duration reached or not");
  std::vector<JsonValue> due;
  {
    WriteScope guard(lock_);
    // Members are kept in byte order: the ids come sorted.
    const JsonValue ids = sessions_.GetKeys();
    for (int i = 0; i < ids.Size(); ++i) {
      const std::string id = ids.At(i).AsString();
      JsonValue& record = sessions_[id];
      JsonValue params;
      if (!IsActiveIdleUploadDue(record, params)) continue;
      params["session_id"] = id;
      ZEL_LOG(kLogInfo,
              "UploadDurationReached: Adding task for active/idle upload for session id: %s\n%s",
              id.c_str(), record.ToText().CStr());
      due.push_back(std::move(params));
    }
  }
  // Queuing checks the session under the same lock.
  for (const JsonValue& params : due) {
    QueueTask(TaskCommand::ActiveIdleUploadDurationReached, params, 0);
  }
}

void SessionManager::StartActiveIdleTimer() {
  SetTimer(kActiveIdleTimer, UploadFrequencySeconds(),
           CallbackHolder::FromFunction(&OnActiveIdleTimer));
}

i32 SessionManager::ApplyActiveIdleSettings(const JsonValue& input) {
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
  if (!config) return kResultOk;
  for (const char* key :
       {config_keys::kRUVMaxIdleDuration, config_keys::kRUVActiveIdleUploadFrequency}) {
    const i64 value = input.GetMember(key).AsInt64();
    if (value != 0) config->SetIntValue(key, value);
  }
  return kResultOk;
}

i32 SessionManager::OnSessionDataMessage(const JsonValue& input) {
  if (input.GetMember("msg").AsString() != "ActiveIdle") return kResultInvalidArgs;
  ApplyActiveIdleSettings(input);
  StartActiveIdleTimer();
  return kResultOk;
}

}  // namespace zel
