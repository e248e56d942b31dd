// The recording side of the track module: what host threads run on every Track call.
#include "core/ZELTrackModule.h"

#include <atomic>
#include <new>
#include <string_view>

#include "core/AggregationType.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/SingletonManager.h"

namespace zel {

namespace {

// The module as the registry made it: the Track exports find it without the registry's lock.
std::atomic<ZELTrackModule*> g_module{nullptr};

// Operation 0 makes the module unless the slot is filled, operation 2 prepares its release, and
// other operations only read the slot. When memory runs out the slot stays null, so a later
// operation 0 tries again.
Singleton* CreateTrackModule(Singleton** slot, int operation) {
  if (operation == 0 && *slot == nullptr) {
    ZELTrackModule* made = new (std::nothrow) ZELTrackModule();
    *slot = made;
    // Pairs with the acquire load in GetInstance: a thread that sees the pointer also sees the
    // finished module.
    g_module.store(made, std::memory_order_release);
  }
  if (operation == 2 && *slot != nullptr) {
    // Forgotten before the release hook runs: the next Track call goes to the registry.
    ZELTrackModule* releasing = static_cast<ZELTrackModule*>(*slot);
    // Clears the pointer only if it still names the module being released.
    g_module.compare_exchange_strong(releasing, nullptr, std::memory_order_acq_rel);
  }
  return *slot;
}

std::string_view Text(const char* text) { return text ? std::string_view(text) : std::string_view(); }

bool HasText(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

ZELTrackModule* ZELTrackModule::GetInstance(int mode) {
  // A release has to reach the registry; the shortcut would return the module without releasing
  // it.
  if (mode != kSingletonRelease) {
    if (ZELTrackModule* known = g_module.load(std::memory_order_acquire)) return known;
  }
  Singleton* instance = SingletonManager::GetSingleton(
      &CreateTrackModule, mode, kTrackModuleSingleton.name, kTrackModuleSingleton.number);
  return instance ? static_cast<ZELTrackModule*>(instance) : nullptr;
}

SessionUsage& ZELTrackModule::TouchSessionLocked(const NameKey& session, bool& firstRecording) {
  if (usage_.Empty()) firstRecording = true;
  if (startTime_ == 0) startTime_ = GetClock().UtcNowNs();
  SessionUsage& usage = usage_.FindOrAdd(session);
  usage.dirty = true;
  return usage;
}

EventUsage& ZELTrackModule::TouchEventLocked(const NameKey& session, const NameKey& module,
                                             const NameKey& event, bool& firstRecording,
                                             SessionUsage** usage) {
  SessionUsage& sessionUsage = TouchSessionLocked(session, firstRecording);
  *usage = &sessionUsage;
  return sessionUsage.modules.FindOrAdd(module).events.FindOrAdd(event);
}

void ZELTrackModule::AfterFirstRecording(bool firstRecording) {
  if (firstRecording) ScheduleTimerCheckUploadDurationReached();
}

i32 ZELTrackModule::TrackMicroEvent(const char* sessionId, const char* eventName,
                                    const char* moduleName, i32 callCount, const char* moreData) {
  if (eventName == nullptr) return 3;
  if (callCount < 0) {
    if (!HasText(moreData)) {
      ZEL_LOG(kLogDebug,
              "TrackMicroEvent: Invalid nCalls %d for event '%s' with no metadata, returning "
              "error.",
              callCount, eventName);
      return 3;
    }
    ZEL_LOG(kLogDebug,
            "TrackMicroEvent: Invalid nCalls %d for event '%s', treating as 0. Metadata will "
            "still be processed.",
            callCount, eventName);
    callCount = 0;
  }
  const NameKey session(Text(sessionId)), module(Text(moduleName)), event(eventName);
  const MoreDataUpdate update = ParseMoreData(moreData);
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SessionUsage* usage = nullptr;
    EventUsage& entry = TouchEventLocked(session, module, event, first, &usage);
    entry.count += static_cast<u32>(callCount);
    ZELTrackModule_MergeMoreDataIntoEvent(*usage, update);
  }
  AfterFirstRecording(first);
  return 0;
}

i32 ZELTrackModule::TrackEventDuration(const char* sessionId, const char* eventName,
                                       i64 durationMs, const char* moduleName,
                                       const char* moreData) {
  if (eventName == nullptr) return 3;
  if (durationMs < 0) {
    if (!HasText(moreData)) {
      ZEL_LOG(kLogDebug,
              "TrackEventDuration: Invalid duration %lld for event '%s' with no metadata, "
              "returning error.",
              static_cast<long long>(durationMs), eventName);
      return 3;
    }
    ZEL_LOG(kLogDebug,
            "TrackEventDuration: Invalid duration %lld for event '%s', treating as 0. Metadata "
            "will still be processed.",
            static_cast<long long>(durationMs), eventName);
    durationMs = 0;
  }
  const NameKey session(Text(sessionId)), module(Text(moduleName)), event(eventName);
  const MoreDataUpdate update = ParseMoreData(moreData);
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SessionUsage* usage = nullptr;
    EventUsage& entry = TouchEventLocked(session, module, event, first, &usage);
    entry.duration += durationMs;
    ZELTrackModule_MergeMoreDataIntoEvent(*usage, update);
  }
  AfterFirstRecording(first);
  return 0;
}

i32 ZELTrackModule::TrackAPI(const char* sessionId, u32 moduleType, i32 callCount,
                             i64 durationMs, const char* eventName, const char* moduleName,
                             const char* moreData) {
  const NameKey session(Text(sessionId)), module(Text(moduleName));
  // "" counts as a given module (and is refused there); null declares nothing.
  if (moduleName != nullptr) SetApiModule(session, module, moduleType);
  const bool countDuration = durationMs >= 0;
  const bool countCalls = callCount >= 0;
  // With both negative there is nothing to count, and the metadata goes with them.
  if (!countDuration && !countCalls) return 0;
  const NameKey event(Text(eventName));
  const MoreDataUpdate update = ParseMoreData(moreData);
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SessionUsage* usage = nullptr;
    EventUsage& entry = TouchEventLocked(session, module, event, first, &usage);
    if (countDuration) entry.duration += durationMs;
    if (countCalls) entry.count += static_cast<u32>(callCount);
    ZELTrackModule_MergeMoreDataIntoEvent(*usage, update);
  }
  AfterFirstRecording(first);
  return 0;
}

i32 ZELTrackModule::AddMetricValue(const char* sessionId, const char* eventName,
                                   const char* moduleName, const char* metricName, u32 value,
                                   u32 aggregation, const char* moreData) {
  if (eventName == nullptr) return 3;
  const NameKey session(Text(sessionId)), module(Text(moduleName)), event(eventName);
  const std::string_view metric = Text(metricName);
  const MoreDataUpdate update = ParseMoreData(moreData);
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SessionUsage* usage = nullptr;
    EventUsage& entry = TouchEventLocked(session, module, event, first, &usage);
    MetricValue* same = nullptr;
    for (MetricValue& known : entry.metrics) {
      if (known.aggregation == aggregation && known.name == metric) {
        same = &known;
        break;
      }
    }
    if (same) {
      same->value = AggregateMetric(aggregation, same->value, value);
    } else {
      entry.metrics.push_back(MetricValue{std::string(metric), value, aggregation});
    }
    ZELTrackModule_MergeMoreDataIntoEvent(*usage, update);
  }
  AfterFirstRecording(first);
  return 0;
}

i32 ZELTrackModule::SetApiModule(const std::string& sessionId, const std::string& moduleName,
                                 u32 moduleType) {
  return SetApiModule(NameKey(sessionId), NameKey(moduleName), moduleType);
}

i32 ZELTrackModule::SetApiModule(const NameKey& session, const NameKey& module, u32 moduleType) {
  if (module.text.empty()) return 3;
  bool first = false;
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SessionUsage& usage = TouchSessionLocked(session, first);
    if (ModuleUsage* entry = usage.modules.Find(module)) {
      entry->type = moduleType;
      entry->typeSet = true;
      known = true;
    }
  }
  if (known) {
    AfterFirstRecording(first);
    return 0;
  }
  // A module new to the session: declared and announced. The host session is asked for
  // before the lock is taken again; another thread may have made the module meanwhile, and
  // then it announces it.
  const std::string host = HostSessionId();
  const std::string sessionText(session.text);
  const std::string moduleText(module.text);
  std::vector<PendingModules> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    SessionUsage& usage = TouchSessionLocked(session, first);
    bool added = false;
    ModuleUsage& entry = usage.modules.FindOrAdd(module, &added);
    if (added) TakeDeclarationsLocked(&sessionText, &moduleText, moduleType, host, taken);
    entry.type = moduleType;
    entry.typeSet = true;
  }
  AfterFirstRecording(first);
  JsonValue payload;
  if (BuildModulePayload(taken, payload)) QueuePayload(payload, &sessionText, host);
  return 0;
}

}  // namespace zel
