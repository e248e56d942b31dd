// Active and idle time of the sessions. Until the measurement is wired in, the kinds are set
// up and heart beats are throttled, but nothing is measured or reported.
#include "core/SessionManager.h"

#include "core/ReadWriteScope.h"

#include "foundation/TimeUtils.h"

namespace zel {

namespace {

const char* const kActiveIdleKinds[] = {"machine", "user"};

i64 NowMs() { return GetTimeNow(kTimeUnitMilliseconds); }

}  // namespace

void SessionManager::InitActiveIdle(JsonValue& record) {
  // A start time already present means the record was set up before; a second call must not
  // restart its metrics.
  if (record.GetMember("session_start_time").AsBool()) return;
  const i64 now = NowMs();
  // One clock reading serves both the start time and the first "last_hb". HasActiveIdleActivity
  // takes any difference between the two as activity, so a second reading a millisecond later
  // would make an untouched session look used.
  record["session_start_time"] = now;
  record["AILastUploadedTime"] = now / 1000;
  ResetActiveIdle(record, nullptr, now);
}

void SessionManager::ResetActiveIdle(JsonValue& record, const char* kind, i64 timeMs) {
  const i64 time = timeMs == 0 ? NowMs() : timeMs;
  for (const char* each : kActiveIdleKinds) {
    if (kind != nullptr && std::string(kind) != each) continue;
    JsonValue metrics;
    metrics["last_hb"] = time;
    record["active_idle_metrics"][each] = std::move(metrics);
  }
}

i32 SessionManager::CheckHeartBeatCall(JsonValue& record, const JsonValue& input) {
  const std::string kind = input.GetMember("_type").AsString();
  if (kind.empty() || !record.GetMember("active_idle_metrics").GetMember(kind).AsBool()) return 3;
  JsonValue& metrics = record["active_idle_metrics"][kind];
  const i64 now = NowMs();
  if (now - metrics.GetMember("last_hb_called").AsInt64() < 1000) return 8;
  metrics["last_hb_called"] = now;
  return 0;
}

bool SessionManager::FinalizeActiveIdle(JsonValue& /*record*/, JsonValue& /*params*/) {
  return false;
}

i32 SessionManager::HeartBeat(const JsonValue& input) {
  const std::string id = input.GetMember("session_id").AsString();
  WriteScope guard(lock_);
  // The session test must come first, because indexing an unknown id would add an empty record.
  // This step only admits the beat; its time is accounted later by UpdateHeartBeat.
  return HasSession(id) ? CheckHeartBeatCall(sessions_[id], input) : 3;
}

bool SessionManager::UpdateHeartBeat(const std::string& /*sessionId*/, JsonValue& /*params*/) {
  return false;
}

void SessionManager::UploadDurationReached() {}

void SessionManager::StartActiveIdleTimer() {}

i32 SessionManager::OnSessionDataMessage(const JsonValue& input) {
  return input.GetMember("msg").AsString() == "ActiveIdle" ? 0 : 3;
}

}  // namespace zel
