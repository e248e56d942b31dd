#include "core/track/ZELSDKAnalyticsManager.h"

#include "core/common/Created.h"
#include "core/common/TaskQueue.h"
#include "core/track/ZELTrackModule.h"
#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "platform/Uuid.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr i32 kUnknownRecord = kResultDisabled;

// The JSON text of a member, "" when it is missing.
std::string MemberText(const JsonValue& input, const char* name) {
  if (!input.HasMember(name)) return std::string();
  return input.GetMember(name).ToText().ToString();
}

}  // namespace

void ZELSDKAnalyticsManager::BuildProductLocked() {
  const std::string key = std::string(kProductLineName) + "&" + kProductReleaseId + "&" +
                          kProductGuid + "&" + kProductBuildId;
  product_.SetFromKey(key);
  product_.SetProductName(std::string(kProductLineName) + kProductReleaseId);
  product_.SetProductIdProvider("upi1");
}

void ZELSDKAnalyticsManager::StartSession(JsonValue& params) {
  ScopedLock guard(lock_);
  if (!product_.IsValid()) BuildProductLocked();
  bool opened = false;
  if (ownSessionId_.empty()) {
    ownSessionId_ = NewUuidString();
    opened = true;
  }
  product_.WriteToEvent(params);
  params["session_id"] = ownSessionId_;
  // Queued under the lock, so that a concurrent close cannot queue its "UnInitialize" first.
  if (opened) AddTaskToTaskManager(TaskCommand::Initialize, params);
}

i32 ZELSDKAnalyticsManager::SendSDKAnalytics(JsonValue& input) {
  StartSession(input);
  const std::string kind = input.GetMember("_msg").AsString();
  if (kind != "TrackAPI" && kind != "AddMetricValue") return kUnknownRecord;
  ZELTrackModule& track = Created(ZELTrackModule::GetInstance(kSingletonGetOrCreate));
  const std::string session = input.GetMember("session_id").AsString();
  const std::string moduleName = input.GetMember("_module_name").AsString();
  const std::string moreData = MemberText(input, "_moreData");
  if (kind == "TrackAPI") {
    const std::string apiName = input.GetMember("_api_name").AsString();
    const u32 callType = static_cast<u32>(input.GetMember("_callType").AsInt64());
    return track.TrackAPI(session.c_str(), callType, input.GetMember("_nCalls").AsInt(),
                          input.GetMember("_duration").AsInt64(), apiName.c_str(),
                          moduleName.c_str(), moreData.c_str());
  }
  const std::string eventName = input.GetMember("_event_name").AsString();
  const std::string metricName = input.GetMember("_metric_name").AsString();
  return track.AddMetricValue(session.c_str(), eventName.c_str(), moduleName.c_str(),
                              metricName.c_str(),
                              static_cast<u32>(input.GetMember("_metric_value").AsInt64()),
                              static_cast<u32>(input.GetMember("_aggregation_type").AsInt64()),
                              moreData.c_str());
}

i32 ZELSDKAnalyticsManager::CloseSession() {
  ScopedLock guard(lock_);
  if (ownSessionId_.empty()) return kResultOk;
  // The last counts go while the id is still known, so that their session check passes.
  if (ZELTrackModule* track = ZELTrackModule::GetInstance(kSingletonGetOnly)) {
    const std::string session = ownSessionId_;
    track->GetDataToUpload(nullptr, &session);
  }
  JsonValue params;
  params.SetEmptyObject();
  StartSession(params);
  ownSessionId_.clear();
  // The session check finds the product in the parameters (flag 8).
  return AddTaskToTaskManager(TaskCommand::UnInitialize, params);
}

bool ZELSDKAnalyticsManager::GetProduct(const std::string& sessionId, JsonValue& out) {
  ScopedLock guard(lock_);
  if (ownSessionId_.empty() || ownSessionId_ != sessionId) return false;
  product_.WriteToEvent(out);
  return true;
}

i32 ZELSDKAnalyticsManager::AddTaskToTaskManager(TaskCommand command, const JsonValue& params) {
  const i32 result =
      QueueTask(command, params, kTaskSkipOptOutCheck | kTaskAcceptParamsProduct);
  ZEL_LOG(kLogInfo,
          "ZELSDKAnalyticsManager::AddTaskToTaskManager: Added task %s to TaskManager: %s. "
          "Return value: %d",
          TaskCommandName(command), params.ToText().CStr(), result);
  return result;
}

}  // namespace zel
