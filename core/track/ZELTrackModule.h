#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/track/MoreDataUpdate.h"
#include "core/track/NameTable.h"
#include "core/track/SessionUsage.h"
#include "core/track/UsageIndex.h"
#include "core/track/UsageLock.h"
#include "core/track/UsageStripe.h"
#include "foundation/JsonValue.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// Counts of API use per session, module and event: calls, summed durations and named metric
// values, plus the sessions' "component_metrics". The tables leave the module as "TrackAPI"
// tasks: on the timer "ZELTrackModuleTimer", on "FlushEvent", at a session's end and in a
// crash report; a module new to a session is announced at once in a task of its own.
//
// Host threads pay for every recording. A recording hashes its names and parses its metadata
// before it takes a lock, and holds a lock only to find its entry and update it. The calls and
// durations of an event already recorded by the thread's stripe are counted there, under the
// stripe's own lock, without allocating and without waiting for threads of other stripes;
// the stripes are added into the tables before each upload. Payloads are taken out of the
// tables under the lock and built, logged and queued after it is released: no call out of the
// module (sessions, tasks, configuration, timers, logging) happens under a lock.
class ZELTrackModule : public Singleton {
 public:
  static constexpr const char* kTimerName = "ZELTrackModuleTimer";

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null). A created module is found
  // again without the registry's lock.
  static ZELTrackModule* GetInstance(int mode = kSingletonGetOrCreate);

  ZELTrackModule() = default;
  ~ZELTrackModule() override = default;
  // Data not yet uploaded is dropped at finalization.
  void OnRelease() override {}

  // The recording operations. Texts may be null where the exports pass null: a null session,
  // event or module name counts as "", null metadata as none. Metadata is JSON text
  // {"component_metrics": {...}, "_replace": bool} merged into the session's collection.
  // 3 for a null event name, and for a negative count or duration without metadata (with
  // metadata it counts as 0 and the metadata is kept); else 0.
  i32 TrackMicroEvent(const char* sessionId, const char* eventName, const char* moduleName,
                      i32 callCount, const char* moreData);
  i32 TrackEventDuration(const char* sessionId, const char* eventName, i64 durationMs,
                         const char* moduleName, const char* moreData);
  // Declares a given module (null: none, counted under ""), then counts the duration and the
  // calls that are not negative; a count of 0 makes the event without counting. Always 0.
  i32 TrackAPI(const char* sessionId, u32 moduleType, i32 callCount, i64 durationMs,
               const char* eventName, const char* moduleName, const char* moreData);
  // Combines the value with the event's metric of the same name and aggregation, or adds it.
  i32 AddMetricValue(const char* sessionId, const char* eventName, const char* moduleName,
                     const char* metricName, u32 value, u32 aggregation, const char* moreData);
  // "RegisterModule": sets the module's type; a module new to the session is announced at
  // once. 3 for an empty module name.
  i32 SetApiModule(const std::string& sessionId, const std::string& moduleName, u32 moduleType);

  // Reports the pending module declarations (after adding the given one): with a target the
  // payload is written into it, without it is queued. Only the sessions reported lose their
  // pending declarations; declarations without a session wait for a report that includes them.
  virtual void ReportApiModules(JsonValue* target, const std::string* sessionId,
                                const std::string* moduleName, u32 moduleType);
  // The counts of the given session (every session when none), with the calls made without a
  // session when the upload is for the host session: written into the target, or queued.
  // True when there was data.
  bool GetDataToUpload(JsonValue* target, const std::string* sessionId);
  // The upload timer, and "FlushEvent": every session's data, when the module exists.
  static void OnUploadTimer(const std::string& name);
  // Sets (or replaces) the upload timer: every "APIUsageUploadFrequencyHours" hours.
  static void ScheduleTimerCheckUploadDurationReached();

  // Where the host session comes from: the session store installs its answer when it is made
  // (without one there is no host session). Returns the source installed before.
  using HostSessionSource = std::string (*)();
  static HostSessionSource SetHostSessionSource(HostSessionSource source);
  // The upload timer's period in seconds; 0 (the default) takes it from the configuration.
  // Returns the period installed before.
  static i64 SetUploadPeriodForTesting(i64 seconds);
  // Runs on the queuing thread right before a payload is queued. Returns the hook before.
  static std::function<void()> SetBeforeQueueHookForTesting(std::function<void()> hook);

 private:
  // A session's pending declarations, taken out of the table to be reported.
  struct PendingModules {
    std::string sessionId;
    std::vector<std::pair<std::string, u32>> modules;
  };
  // One session's counts, taken out of the tables to be uploaded.
  struct SessionCounts {
    struct Module {
      std::string name;
      u32 type = 0;
      NameTable<EventUsage> events;
    };
    std::string sessionId;
    std::vector<Module> modules;
    JsonValue componentMetrics;
  };

  i32 SetApiModule(const NameKey& session, const NameKey& module, u32 moduleType);
  // The host session, from the installed source; "" when there is none.
  static std::string HostSessionId();

  // The common first steps of a recording, under the lock: the period starts, and the entry
  // of the session is found or made. firstRecording tells that the tables were empty.
  // name (optional) receives the table's own copy of the session id.
  SessionUsage& TouchSessionLocked(const NameKey& session, bool& firstRecording,
                                   std::string_view* name = nullptr);
  // A known event through the index; else through the tables, and indexed.
  EventUsage& TouchEventLocked(const UsageKey& key, bool& firstRecording, SessionUsage** usage);
  // Counts calls and a duration (each only when not negative) and merges the metadata: on
  // the calling thread's stripe when the event is known there and no metadata comes along,
  // else in the tables, after which the stripe knows the event.
  void Record(const UsageKey& key, i64 calls, i64 durationMs, const char* moreData);
  // Adds what the stripes counted into the tables.
  void MergeStripesLocked();
  // Adds the declaration (unless pending) and takes out what a report includes.
  void TakeDeclarationsLocked(const std::string* sessionId, const std::string* moduleName,
                              u32 moduleType, const std::string& host,
                              std::vector<PendingModules>& taken);
  // Builds the module payload into out; false when nothing was taken.
  static bool BuildModulePayload(std::vector<PendingModules>& taken, JsonValue& out);
  // Adds the addressee and queues a payload as a "TrackAPI" task.
  static void QueuePayload(JsonValue& payload, const std::string* sessionId,
                           const std::string& host);
  // What follows the first recording, once the lock is released.
  static void AfterFirstRecording(bool firstRecording);

  // Guards everything below but the stripes. Not recursive: no operation takes it twice.
  UsageLock lock_;
  // Session id -> counts. Entries stay; uploads only empty them.
  NameTable<SessionUsage> usage_;
  // Session id -> module name -> type: declarations not yet reported.
  NameTable<NameTable<u32>> declaredModules_;
  // The events of usage_ by their three names; emptied with every upload.
  struct IndexedEvent {
    SessionUsage* usage = nullptr;
    EventUsage* event = nullptr;
  };
  UsageIndex<IndexedEvent> index_;
  // Host threads' counts of known events; each stripe has its own lock, taken after lock_
  // when both are held.
  UsageStripe stripes_[UsageStripe::kStripes];
  // Nanoseconds since 1970 at the start of the upload period; 0 until the first recording.
  i64 startTime_ = 0;
};

}  // namespace zel
