#pragma once

#include <string>

#include "foundation/JsonValue.h"

namespace zel {

class FilterWalkData;

// The conditions of white-list rules and pre-filters, evaluated against an event. Called by
// the walk, which holds the data's lock.
class FilterCondition {
 public:
  // A condition that is no text, or an empty one, by its truthiness; else the expression's
  // result by truthiness, its operands resolved against the entitlement document and the
  // event. A false result is logged with logPrefix.
  static bool EvalCondition(FilterWalkData& data, const JsonValue& condition,
                            const JsonValue& event, const std::string& logPrefix);
  // True without "pre_filter_condition", and while an entitlement rule has no document.
  static bool EvalPreFilterCondition(FilterWalkData& data, const JsonValue& filtering,
                                     const JsonValue& event);
  // Replaces the first operand that is a non-empty text and no pattern by its value: from
  // the entitlement document when that holds a truthy value there, else from the event (null
  // when missing). Returns 1 + its index, or 0 when none was replaced.
  static int ResolveOperands(FilterWalkData& data, const JsonValue& event, JsonValue& operands);
};

}  // namespace zel
