#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// What the task road asks of consent and of the white-list filter, in one table. The
// built-in answers are those of a library without either: collection allowed (opted in) and
// no filtering. Tests install their own answers.
struct TaskPolicy {
  // The user's consent state without preferences: 0 opted in, 4 opted out, 10, 11.
  i32 (*consentState)();
  // Whether the product's white lists are ready for the event.
  bool (*filterIsReady)(const JsonValue& event);
  // out receives the event as it is to be sent, or stays null when it is dropped.
  i32 (*filter)(const JsonValue& event, JsonValue& out, u32 flags);
  // Drops the filter data of a product key ("&"-joined), when a filter manager exists.
  bool (*filterRemoveProduct)(const std::string& productKey);
  // "IsCollectionEnabled": 0 collected, 3 nothing to test, 9 filtered out.
  i32 (*filterIsCollectionEnabled)(const JsonValue& request);
  // "UpdateEntitlement": 0 refreshed, 8 not (also without a filter manager).
  i32 (*filterUpdateEntitlement)(const JsonValue& params);
  // Adds "_pfc" to an event once, when a filter manager exists.
  void (*filterUpdateCounters)(JsonValue& event);
};

const TaskPolicy& GetTaskPolicy();
// Null restores the built-in answers; returns the table installed before. The caller keeps
// the table alive while it is installed.
const TaskPolicy* SetTaskPolicyForTesting(const TaskPolicy* policy);
// The built-in table.
const TaskPolicy& DefaultTaskPolicy();

}  // namespace zel
