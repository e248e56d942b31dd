#include "core/ZELTrackModule.h"

#include "foundation/SingletonManager.h"

namespace zel {

ZELTrackModule* ZELTrackModule::GetInstance(int mode) {
  return GetSingletonInstance<ZELTrackModule>(mode, kTrackModuleSingleton);
}

i32 ZELTrackModule::TrackAPI(const char*, u32, i32, i64, const char*, const char*, const char*) {
  return 0;
}

i32 ZELTrackModule::TrackMicroEvent(const char*, const char* eventName, const char*, i32,
                                    const char*) {
  return eventName ? 0 : 3;
}

i32 ZELTrackModule::TrackEventDuration(const char*, const char* eventName, i64, const char*,
                                       const char*) {
  return eventName ? 0 : 3;
}

i32 ZELTrackModule::AddMetricValue(const char*, const char* eventName, const char*, const char*,
                                   u32, u32, const char*) {
  return eventName ? 0 : 3;
}

i32 ZELTrackModule::SetApiModule(const std::string&, const std::string& moduleName, u32) {
  return moduleName.empty() ? 3 : 0;
}

void ZELTrackModule::ReportApiModules(JsonValue*, const std::string*, const std::string*, u32) {}

bool ZELTrackModule::GetDataToUpload(JsonValue*, const std::string*) { return false; }

void ZELTrackModule::OnUploadTimer(const std::string&) {}

}  // namespace zel
