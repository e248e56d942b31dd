#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// Counts of API use per session, module and event, uploaded as "TrackAPI" tasks. Until the
// tracking is wired in, nothing is recorded and nothing is uploaded.
class ZELTrackModule : public Singleton {
 public:
  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static ZELTrackModule* GetInstance(int mode = kSingletonGetOrCreate);

  ZELTrackModule() = default;
  ~ZELTrackModule() override = default;

  // Entry points of the Track exports; texts may be null where the exports allow it.
  i32 TrackAPI(const char* sessionId, u32 moduleType, i32 callCount, i64 durationMs,
               const char* eventName, const char* moduleName, const char* moreData);
  i32 TrackMicroEvent(const char* sessionId, const char* eventName, const char* moduleName,
                      i32 callCount, const char* moreData);
  i32 TrackEventDuration(const char* sessionId, const char* eventName, i64 durationMs,
                         const char* moduleName, const char* moreData);
  i32 AddMetricValue(const char* sessionId, const char* eventName, const char* moduleName,
                     const char* metricName, u32 value, u32 aggregation, const char* moreData);
  // "RegisterModule": 3 for an empty module name.
  i32 SetApiModule(const std::string& sessionId, const std::string& moduleName, u32 moduleType);

  // With a target the payload is written into it; without, it is queued as a task for the
  // session (all sessions when none is given).
  virtual void ReportApiModules(JsonValue* target, const std::string* sessionId,
                                const std::string* moduleName, u32 moduleType);
  // True when there was data.
  bool GetDataToUpload(JsonValue* target, const std::string* sessionId);
  // The upload timer, and "FlushEvent".
  void OnUploadTimer(const std::string& name);
};

}  // namespace zel
