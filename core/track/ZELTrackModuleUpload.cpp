// The upload side of the track module: module reports, counter payloads and the upload timer.
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "core/track/AggregationType.h"
#include "core/track/ApiModuleType.h"
#include "core/common/TaskQueue.h"
#include "core/track/ZELTrackModule.h"
#include "foundation/CallbackHolder.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/SeamSlot.h"
#include "foundation/TimerManager.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

SeamSlot<i64>& UploadPeriodSeam() {
  static SeamSlot<i64> period(0);
  return period;
}

SeamSlot<std::function<void()>>& BeforeQueueSeam() {
  static SeamSlot<std::function<void()>> hook{std::function<void()>()};
  return hook;
}

// The timer's callback: its argument is the timer's name.
int UploadTimerEntry(u64 argument, u64 /*context*/) {
  const auto* name = reinterpret_cast<const std::string*>(argument);
  ZELTrackModule::OnUploadTimer(name ? *name : std::string(ZELTrackModule::kTimerName));
  return 0;
}

// The payload's numbers are 32-bit: larger totals wrap (and may show negative).
i32 Squeeze(i64 value) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(value))); }

JsonValue EventElement(const std::string& eventName, const EventUsage& usage,
                       const std::string& moduleName, u32 moduleType) {
  JsonValue element;
  element["event_name"] = eventName;
  element["total_count"] = static_cast<i32>(usage.count);
  element["total_duration"] = Squeeze(usage.duration) / 1000.0;
  element["api_module_name"] = moduleName;
  element["api_module_type"] = ApiModuleTypeName(moduleType);
  if (!usage.metrics.empty()) {
    JsonValue& metrics = element["metrics"];
    for (const MetricValue& metric : usage.metrics) {
      JsonValue item;
      item["name"] = metric.name;
      item["value"] = static_cast<i32>(metric.value);
      item["aggregation_type"] = AggregationTypeName(metric.aggregation);
      metrics.Insert(item, -1, false);
    }
  }
  return element;
}

}  // namespace

i64 ZELTrackModule::SetUploadPeriodForTesting(i64 seconds) {
  return UploadPeriodSeam().Exchange(seconds);
}

std::function<void()> ZELTrackModule::SetBeforeQueueHookForTesting(std::function<void()> hook) {
  return BeforeQueueSeam().Exchange(std::move(hook));
}

namespace {
std::atomic<ZELTrackModule::HostSessionSource> g_hostSessionSource{nullptr};
}  // namespace

ZELTrackModule::HostSessionSource ZELTrackModule::SetHostSessionSource(HostSessionSource source) {
  return g_hostSessionSource.exchange(source);
}

std::string ZELTrackModule::HostSessionId() {
  const HostSessionSource source = g_hostSessionSource.load();
  return source ? source() : std::string();
}

void ZELTrackModule::QueuePayload(JsonValue& payload, const std::string* sessionId,
                                  const std::string& host) {
  u32 flags = kTaskSkipOptOutCheck | kTaskAllowEmptySessionId;
  if (sessionId != nullptr) {
    payload["session_id"] = *sessionId;
  } else if (!host.empty()) {
    payload["session_id"] = host;
  } else {
    flags |= kTaskSkipSessionCheck;
  }
  if (std::function<void()> hook = BeforeQueueSeam().Get()) hook();
  QueueTask(TaskCommand::TrackAPI, payload, flags);
}

void ZELTrackModule::TakeDeclarationsLocked(const std::string* sessionId,
                                            const std::string* moduleName, u32 moduleType,
                                            const std::string& host,
                                            std::vector<PendingModules>& taken) {
  if (sessionId != nullptr && moduleName != nullptr) {
    bool added = false;
    u32& type = declaredModules_.FindOrAdd(NameKey(*sessionId)).FindOrAdd(NameKey(*moduleName),
                                                                           &added);
    if (added) type = moduleType;  // a pending declaration keeps its first type
    // Declarations without a session wait for a later report that includes them.
    if (sessionId->empty()) return;
  }
  const bool includeUnsessioned = sessionId == nullptr || *sessionId == host;
  declaredModules_.ForEach([&](const std::string& key, NameTable<u32>& modules) {
    const bool include =
        key.empty() ? includeUnsessioned : (sessionId == nullptr || key == *sessionId);
    if (!include) return;
    PendingModules pending;
    pending.sessionId = key;
    modules.ForEach([&](const std::string& name, u32 type) {
      pending.modules.emplace_back(name, type);
    });
    taken.push_back(std::move(pending));
  });
  // Only what is reported leaves: other sessions' declarations wait for their own report.
  for (const PendingModules& pending : taken) declaredModules_.Erase(NameKey(pending.sessionId));
}

bool ZELTrackModule::BuildModulePayload(std::vector<PendingModules>& taken, JsonValue& out) {
  // Nothing reported, nothing written or queued.
  if (taken.empty()) return false;
  out["_component_id"] = "module";
  JsonValue& sessions = out["_track_session_data"];
  for (const PendingModules& pending : taken) {
    JsonValue& list = sessions[pending.sessionId]["_track_events_data"];
    for (const auto& module : pending.modules) {
      JsonValue item;
      item["api_module_name"] = module.first;
      item["api_module_type"] = ApiModuleTypeName(module.second);
      list.Insert(item, -1, false);
    }
  }
  return true;
}

void ZELTrackModule::ReportApiModules(JsonValue* target, const std::string* sessionId,
                                      const std::string* moduleName, u32 moduleType) {
  const std::string host = HostSessionId();
  std::vector<PendingModules> taken;
  {
    std::lock_guard<UsageLock> guard(lock_);
    TakeDeclarationsLocked(sessionId, moduleName, moduleType, host, taken);
  }
  JsonValue own;
  JsonValue& out = target ? *target : own;
  if (!BuildModulePayload(taken, out)) return;
  if (target == nullptr) QueuePayload(out, sessionId, host);
}

bool ZELTrackModule::GetDataToUpload(JsonValue* target, const std::string* sessionId) {
  const std::string host = HostSessionId();
  const bool includeUnsessioned = sessionId == nullptr || *sessionId == host;
  const bool logDebug = IsLogEnabled(kLogDebug);
  bool skippedUnsessioned = false;
  std::vector<std::string> skipped;
  std::vector<SessionCounts> counts;
  bool anyData = false;
  i64 durationMs = 0;
  {
    std::lock_guard<UsageLock> guard(lock_);
    MergeStripesLocked();
    const i64 now = GetClock().UtcNowNs();
    durationMs = (now - startTime_) / 1000000;
    startTime_ = now;
    usage_.ForEach([&](const std::string& key, SessionUsage& usage) {
      if (key.empty() && !includeUnsessioned) {
        skippedUnsessioned = true;
        return;
      }
      if (!key.empty() && sessionId != nullptr && key != *sessionId) {
        if (logDebug) skipped.push_back(key);
        return;
      }
      anyData = anyData || usage.dirty;
      SessionCounts session;
      session.sessionId = key;
      usage.modules.ForEach([&](const std::string& name, ModuleUsage& module) {
        anyData = anyData || module.typeSet;
        module.typeSet = false;
        if (module.events.Empty()) return;
        session.modules.push_back({name, module.type, std::move(module.events)});
        module.events = NameTable<EventUsage>();
      });
      if (!session.modules.empty()) {
        anyData = true;
        if (usage.moreData.HasMember("component_metrics")) {
          session.componentMetrics = std::move(usage.moreData["component_metrics"]);
        }
        usage.moreData.SetEmptyObject();
        counts.push_back(std::move(session));
      }
      usage.dirty = false;
    });
    // The events taken out were indexed by names they own.
    if (!counts.empty()) index_.Clear();
  }

  if (skippedUnsessioned) {
    ZEL_LOG(kLogDebug,
            "ZELTrackModules::GetDataToUpload: Skipping empty session as it is not the host "
            "session: %s",
            host.c_str());
  }
  for (const std::string& key : skipped) {
    ZEL_LOG(kLogDebug,
            "ZELTrackModules::GetDataToUpload: Skipping session as sessionID %s does not match "
            "the given session ID: %s",
            key.c_str(), sessionId->c_str());
  }

  JsonValue own;
  JsonValue& out = target ? *target : own;
  out["_duration"] = durationMs;
  out["_component_id"] = "microevent";
  if (!anyData) {
    out.RemoveMember("_track_session_data");
    ZEL_LOG(kLogDebug, "ZELTrackModules::GetDataToUpload: No data to upload");
    return false;
  }
  for (SessionCounts& session : counts) {
    JsonValue output;
    JsonValue& events = output["_track_events_data"];
    for (SessionCounts::Module& module : session.modules) {
      module.events.ForEach([&](const std::string& name, const EventUsage& usage) {
        events.Insert(EventElement(name, usage, module.name, module.type), -1, false);
      });
    }
    if (session.componentMetrics.GetKeys().Size() > 0) {
      output["component_metrics"] = std::move(session.componentMetrics);
    }
    // Replaces a module list a report wrote into the same target.
    out["_track_session_data"][session.sessionId] = std::move(output);
  }
  ZEL_LOG(kLogDebug, "ZELTrackModule::GetDataToUpload: %s", out.ToText().CStr());
  if (target == nullptr) QueuePayload(out, sessionId, host);
  return true;
}

void ZELTrackModule::OnUploadTimer(const std::string& name) {
  ZEL_LOG(kLogDebug, "ZELTrackModules::%s called: Uploading data if any..", name.c_str());
  if (ZELTrackModule* module = GetInstance(kSingletonGetOnly)) {
    module->GetDataToUpload(nullptr, nullptr);
  }
}

void ZELTrackModule::ScheduleTimerCheckUploadDurationReached() {
  i64 seconds = UploadPeriodSeam().Get();
  if (seconds <= 0) {
    i64 hours = 1;
    if (ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate)) {
      hours = config->GetIntValue(config_keys::kAPIUsageUploadFrequencyHours, kConfigScopeGlobal,
                                  false, config_keys::kAPIUsageUploadFrequencyHoursDefault);
    }
    if (hours <= 0) hours = 1;
    // The timer counts in milliseconds: a period beyond that range would wrap.
    constexpr i64 kMaxHours = std::numeric_limits<i64>::max() / (3600 * 1000);
    seconds = std::min(hours, kMaxHours) * 3600;
  }
  ZEL_LOG(kLogDebug,
          "ZELTrackModules::ScheduleTimerCheckUploadDurationReached: Scheduling timer for %lld "
          "seconds",
          static_cast<long long>(seconds));
  SetTimer(kTimerName, seconds, CallbackHolder::FromFunction(&UploadTimerEntry));
}

}  // namespace zel
