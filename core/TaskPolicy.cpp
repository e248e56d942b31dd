#include "core/TaskPolicy.h"

#include "foundation/SeamSlot.h"
#include "foundation/Singleton.h"
#include "policy/UserConsentSDKCore.h"

namespace zel {

namespace {

SeamSlot<TaskPolicyApi>& ApiSlot() {
  static auto* slot = new SeamSlot<TaskPolicyApi>({});  // never destroyed: used until the end
  return *slot;
}

}  // namespace

TaskPolicyApi SetTaskPolicyApiForTesting(TaskPolicyApi api) { return ApiSlot().Exchange(api); }

i32 ConsentStateForTasks() {
  if (auto call = ApiSlot().Get().consentState) return call();
  return static_cast<i32>(UserConsentSDKCore::GetInstance(kSingletonGetOrCreate)->IsOptedIn());
}

bool FilterIsReadyForEvent(const JsonValue& event) {
  if (auto call = ApiSlot().Get().filterIsReady) return call(event);
  return false;  // no white lists: events go on unfiltered
}

i32 FilterEvent(const JsonValue& event, JsonValue& out, u32 flags) {
  if (auto call = ApiSlot().Get().filter) return call(event, out, flags);
  out = event;
  return 0;
}

bool FilterRemoveProduct(const std::string& productKey) {
  if (auto call = ApiSlot().Get().filterRemoveProduct) return call(productKey);
  return false;
}

i32 FilterIsCollectionEnabled(const JsonValue& request) {
  if (auto call = ApiSlot().Get().filterIsCollectionEnabled) return call(request);
  return 0;
}

i32 FilterUpdateEntitlement(const JsonValue& params) {
  if (auto call = ApiSlot().Get().filterUpdateEntitlement) return call(params);
  return 0;
}

void FilterUpdateCounters(JsonValue& event) {
  if (auto call = ApiSlot().Get().filterUpdateCounters) call(event);
}

}  // namespace zel
