#include "core/events/TaskPolicy.h"

#include "core/testing/TestingManager.h"
#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
#include "foundation/SeamSlot.h"
#include "foundation/Singleton.h"
#include "policy/FilterHooks.h"
#include "policy/FilterManager.h"
#include "policy/OptInStatus.h"
#include "policy/UserConsentSDKCore.h"

namespace zel {

// The consent state is answered as a result code ("IsOptedIn") and compared with them.
static_assert(i32{kOptInStatusOptedIn} == kResultOk &&
                  i32{kOptInStatusOptedOut} == kResultOptedOut &&
                  i32{kOptInStatusNotReady} == kResultConsentNotReady &&
                  i32{kOptInStatusOptedNull} == kResultUserActionRequired,
              "consent states differ from the result codes");

namespace {

SeamSlot<TaskPolicyApi>& ApiSlot() {
  static auto* slot = new SeamSlot<TaskPolicyApi>({});  // never destroyed: used until the end
  return *slot;
}

// The white-list filter takes its testing flags from the testing manager alone.
JsonValue TestingFlagsForFilter(const std::string& productKey) {
  TestingManager* testing = TestingManager::GetInstance(kSingletonGetOnly);
  TestingEntry entry;
  if (!testing || !testing->CopyEntry(productKey, entry)) return JsonValue();
  return entry.flags;
}

// The filter manager, with the filter's hooks installed before its first use.
FilterManager* Filter(int mode) {
  static const bool installed = [] {
    FilterHooks hooks;
    hooks.getTestingFlags = &TestingFlagsForFilter;
    SetFilterHooks(hooks);
    return true;
  }();
  (void)installed;
  return FilterManager::GetInstance(mode);
}

}  // namespace

TaskPolicyApi SetTaskPolicyApiForTesting(TaskPolicyApi api) { return ApiSlot().Exchange(api); }

i32 ConsentStateForTasks() {
  if (auto call = ApiSlot().Get().consentState) return call();
  UserConsentSDKCore* consent = UserConsentSDKCore::GetInstance(kSingletonGetOrCreate);
  if (!consent) {
    ZEL_LOG(kLogError, "ConsentStateForTasks: the consent state could not be created");
    return kResultConsentNotReady;
  }
  return static_cast<i32>(consent->IsOptedIn());
}

bool FilterIsReadyForEvent(const JsonValue& event) {
  if (auto call = ApiSlot().Get().filterIsReady) return call(event);
  FilterManager* filter = Filter(kSingletonGetOrCreate);
  return filter && filter->IsReady(event);
}

i32 FilterEvent(const JsonValue& event, JsonValue& out, u32 flags) {
  if (auto call = ApiSlot().Get().filter) return call(event, out, flags);
  FilterManager* filter = Filter(kSingletonGetOrCreate);
  if (!filter) {
    out.Reset();
    return -1;
  }
  return filter->Filter(event, out, flags);
}

bool FilterRemoveProduct(const std::string& productKey) {
  if (auto call = ApiSlot().Get().filterRemoveProduct) return call(productKey);
  FilterManager* filter = Filter(kSingletonGetOnly);
  return filter && filter->RemoveProduct(productKey);
}

i32 FilterIsCollectionEnabled(const JsonValue& request) {
  if (auto call = ApiSlot().Get().filterIsCollectionEnabled) return call(request);
  FilterManager* filter = Filter(kSingletonGetOrCreate);
  if (!filter) return FilterManager::kNothingToTest;
  // The filter writes the facets of "_moreData" into the request it tests.
  JsonValue copy = request;
  return filter->IsCollectionEnabled(copy);
}

i32 FilterUpdateEntitlement(const JsonValue& params) {
  if (auto call = ApiSlot().Get().filterUpdateEntitlement) return call(params);
  FilterManager* filter = Filter(kSingletonGetOnly);
  return filter ? filter->UpdateEntitlement(params) : 0;
}

void FilterUpdateCounters(JsonValue& event) {
  if (auto call = ApiSlot().Get().filterUpdateCounters) return call(event);
  if (FilterManager* filter = Filter(kSingletonGetOnly)) filter->UpdateFilterCounters(event, event);
}

}  // namespace zel
