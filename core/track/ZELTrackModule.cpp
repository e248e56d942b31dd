// The recording side of the track module: what host threads run on every Track call.
#include "core/track/ZELTrackModule.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string_view>

#include "core/track/AggregationType.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/SingletonManager.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// The module as the registry made it: the Track exports find it without the registry's lock.
std::atomic<ZELTrackModule*> g_module{nullptr};

Singleton* CreateTrackModule(Singleton** slot, int operation) {
  if (operation == 0 && *slot == nullptr) {
    ZELTrackModule* made = new (std::nothrow) ZELTrackModule();
    *slot = made;
    g_module.store(made, std::memory_order_release);
  }
  if (operation == 2 && *slot != nullptr) {
    // Forgotten before the release hook runs: the next Track call goes to the registry.
    ZELTrackModule* releasing = static_cast<ZELTrackModule*>(*slot);
    g_module.compare_exchange_strong(releasing, nullptr, std::memory_order_acq_rel);
  }
  return *slot;
}

bool HasText(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

ZELTrackModule* ZELTrackModule::GetInstance(int mode) {
  if (mode != kSingletonRelease) {
    if (ZELTrackModule* known = g_module.load(std::memory_order_acquire)) return known;
  }
  Singleton* instance = SingletonManager::GetSingleton(
      &CreateTrackModule, mode, kTrackModuleSingleton.name, kTrackModuleSingleton.number);
  return instance ? static_cast<ZELTrackModule*>(instance) : nullptr;
}

SessionUsage& ZELTrackModule::TouchSessionLocked(const NameKey& session, bool& firstRecording,
                                                 std::string_view* name) {
  if (usage_.Empty()) firstRecording = true;
  if (startTime_ == 0) startTime_ = GetClock().UtcNowNs();
  SessionUsage& usage = usage_.FindOrAdd(session, nullptr, name);
  usage.dirty = true;
  return usage;
}

EventUsage& ZELTrackModule::TouchEventLocked(const UsageKey& key, bool& firstRecording,
                                             SessionUsage** usage) {
  if (IndexedEvent* known = index_.Find(key)) {
    // Indexed events exist, so the period has started and the tables are not empty.
    known->usage->dirty = true;
    *usage = known->usage;
    return *known->event;
  }
  // The index keeps the tables' own copies of the names.
  std::string_view session, module, event;
  SessionUsage& sessionUsage = TouchSessionLocked(NameKey(key.session), firstRecording, &session);
  *usage = &sessionUsage;
  EventUsage& entry = sessionUsage.modules.FindOrAdd(NameKey(key.module), nullptr, &module)
                          .events.FindOrAdd(NameKey(key.event), nullptr, &event);
  UsageKey stored = key;
  stored.session = session;
  stored.module = module;
  stored.event = event;
  index_.Add(stored, IndexedEvent{&sessionUsage, &entry});
  return entry;
}

void ZELTrackModule::Record(const UsageKey& key, i64 calls, i64 durationMs,
                            const char* moreData) {
  UsageStripe& stripe = stripes_[UsageStripe::OfCurrentThread()];
  if (!HasText(moreData)) {
    std::lock_guard<UsageLock> guard(stripe.lock);
    if (UsageStripe::Counts* counts = stripe.Find(key)) {
      if (calls >= 0) counts->count += static_cast<u32>(calls);
      if (durationMs >= 0) counts->duration += durationMs;
      counts->touched = true;
      return;
    }
  }
  const MoreDataUpdate update = ParseMoreData(moreData);
  bool first = false;
  {
    std::lock_guard<UsageLock> guard(lock_);
    SessionUsage* usage = nullptr;
    EventUsage& entry = TouchEventLocked(key, first, &usage);
    if (calls >= 0) entry.count += static_cast<u32>(calls);
    if (durationMs >= 0) entry.duration += durationMs;
    ZELTrackModule_MergeMoreDataIntoEvent(*usage, update);
  }
  AfterFirstRecording(first);
  std::lock_guard<UsageLock> guard(stripe.lock);
  stripe.FindOrAdd(key);
}

void ZELTrackModule::MergeStripesLocked() {
  for (UsageStripe& stripe : stripes_) {
    std::lock_guard<UsageLock> guard(stripe.lock);
    stripe.TakeTouched([&](const UsageStripe::Counts& counts) {
      bool first = false;
      SessionUsage* usage = nullptr;
      EventUsage& entry = TouchEventLocked(
          UsageKey(NameKey(counts.session), NameKey(counts.module), NameKey(counts.event)), first,
          &usage);
      entry.count += counts.count;
      entry.duration += counts.duration;
    });
  }
}

void ZELTrackModule::AfterFirstRecording(bool firstRecording) {
  if (firstRecording) ScheduleTimerCheckUploadDurationReached();
}

i32 ZELTrackModule::TrackMicroEvent(const char* sessionId, const char* eventName,
                                    const char* moduleName, i32 callCount, const char* moreData) {
  if (eventName == nullptr) return kResultInvalidArgs;
  if (callCount < 0) {
    if (!HasText(moreData)) {
      ZEL_LOG(kLogDebug,
              "TrackMicroEvent: Invalid nCalls %d for event '%s' with no metadata, returning "
              "error.",
              callCount, eventName);
      return kResultInvalidArgs;
    }
    ZEL_LOG(kLogDebug,
            "TrackMicroEvent: Invalid nCalls %d for event '%s', treating as 0. Metadata will "
            "still be processed.",
            callCount, eventName);
    callCount = 0;
  }
  Record(UsageKey(NameKey::OfText(sessionId), NameKey::OfText(moduleName),
                  NameKey::OfText(eventName)),
         callCount, -1, moreData);
  return kResultOk;
}

i32 ZELTrackModule::TrackEventDuration(const char* sessionId, const char* eventName,
                                       i64 durationMs, const char* moduleName,
                                       const char* moreData) {
  if (eventName == nullptr) return kResultInvalidArgs;
  if (durationMs < 0) {
    if (!HasText(moreData)) {
      ZEL_LOG(kLogDebug,
              "TrackEventDuration: Invalid duration %lld for event '%s' with no metadata, "
              "returning error.",
              static_cast<long long>(durationMs), eventName);
      return kResultInvalidArgs;
    }
    ZEL_LOG(kLogDebug,
            "TrackEventDuration: Invalid duration %lld for event '%s', treating as 0. Metadata "
            "will still be processed.",
            static_cast<long long>(durationMs), eventName);
    durationMs = 0;
  }
  Record(UsageKey(NameKey::OfText(sessionId), NameKey::OfText(moduleName),
                  NameKey::OfText(eventName)),
         -1, durationMs, moreData);
  return kResultOk;
}

i32 ZELTrackModule::TrackAPI(const char* sessionId, u32 moduleType, i32 callCount,
                             i64 durationMs, const char* eventName, const char* moduleName,
                             const char* moreData) {
  const NameKey session = NameKey::OfText(sessionId);
  const NameKey module = NameKey::OfText(moduleName);
  // "" counts as a given module (and is refused there); null declares nothing.
  if (moduleName != nullptr) SetApiModule(session, module, moduleType);
  // With both negative there is nothing to count, and the metadata goes with them.
  if (durationMs < 0 && callCount < 0) return kResultOk;
  Record(UsageKey(session, module, NameKey::OfText(eventName)), callCount, durationMs, moreData);
  return kResultOk;
}

i32 ZELTrackModule::AddMetricValue(const char* sessionId, const char* eventName,
                                   const char* moduleName, const char* metricName, u32 value,
                                   u32 aggregation, const char* moreData) {
  if (eventName == nullptr) return kResultInvalidArgs;
  const UsageKey key(NameKey::OfText(sessionId), NameKey::OfText(moduleName),
                     NameKey::OfText(eventName));
  const std::string_view metric = NameKey::OfText(metricName).text;
  const MoreDataUpdate update = ParseMoreData(moreData);
  bool first = false;
  {
    std::lock_guard<UsageLock> guard(lock_);
    SessionUsage* usage = nullptr;
    EventUsage& entry = TouchEventLocked(key, first, &usage);
    MetricValue* same = nullptr;
    for (MetricValue& known : entry.metrics) {
      if (known.aggregation == aggregation && NameKey::SameText(known.name, metric)) {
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
  return kResultOk;
}

i32 ZELTrackModule::SetApiModule(const std::string& sessionId, const std::string& moduleName,
                                 u32 moduleType) {
  return SetApiModule(NameKey(sessionId), NameKey(moduleName), moduleType);
}

i32 ZELTrackModule::SetApiModule(const NameKey& session, const NameKey& module, u32 moduleType) {
  if (module.text.empty()) return kResultInvalidArgs;
  bool first = false;
  bool known = false;
  {
    std::lock_guard<UsageLock> guard(lock_);
    SessionUsage& usage = TouchSessionLocked(session, first);
    if (ModuleUsage* entry = usage.modules.Find(module)) {
      entry->type = moduleType;
      entry->typeSet = true;
      known = true;
    }
  }
  if (known) {
    AfterFirstRecording(first);
    return kResultOk;
  }
  // A module new to the session: declared and announced. The host session is asked for
  // before the lock is taken again; another thread may have made the module meanwhile, and
  // then it announces it.
  const std::string host = HostSessionId();
  const std::string sessionText(session.text);
  const std::string moduleText(module.text);
  std::vector<PendingModules> taken;
  {
    std::lock_guard<UsageLock> guard(lock_);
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
  return kResultOk;
}

}  // namespace zel
