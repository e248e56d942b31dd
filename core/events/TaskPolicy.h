#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// What the task road asks of consent and of the white-list filter, one function each.

// The user's consent state without preferences: 0 opted in, 4 opted out, 10, 11.
i32 ConsentStateForTasks();
// Whether the product's white lists are ready for the event.
bool FilterIsReadyForEvent(const JsonValue& event);
// out receives the event as it is to be sent, or stays null when it is dropped.
i32 FilterEvent(const JsonValue& event, JsonValue& out, u32 flags);
// Drops the filter data of a product key ("&"-joined), when a filter manager exists.
bool FilterRemoveProduct(const std::string& productKey);
// "IsCollectionEnabled": 0 collected, 3 nothing to test, 9 filtered out.
i32 FilterIsCollectionEnabled(const JsonValue& request);
// "UpdateEntitlement": 0 refreshed, 8 not (also without a filter manager).
i32 FilterUpdateEntitlement(const JsonValue& params);
// Adds "_pfc" to an event once, when a filter manager exists.
void FilterUpdateCounters(JsonValue& event);

// The test seam: a null entry keeps the function above as it is.
struct TaskPolicyApi {
  i32 (*consentState)() = nullptr;
  bool (*filterIsReady)(const JsonValue& event) = nullptr;
  i32 (*filter)(const JsonValue& event, JsonValue& out, u32 flags) = nullptr;
  bool (*filterRemoveProduct)(const std::string& productKey) = nullptr;
  i32 (*filterIsCollectionEnabled)(const JsonValue& request) = nullptr;
  i32 (*filterUpdateEntitlement)(const JsonValue& params) = nullptr;
  void (*filterUpdateCounters)(JsonValue& event) = nullptr;
};
TaskPolicyApi SetTaskPolicyApiForTesting(TaskPolicyApi api);

}  // namespace zel
