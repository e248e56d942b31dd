#pragma once

#include "foundation/JsonValue.h"

namespace zel {

// An object, or a value without content (null, {}, "", 0, false) that writing a member turns
// into one. Writing a member into an array, a text or a number would mix kinds.
inline bool IsJsonObjectOrEmpty(const JsonValue& value) {
  return !value.IsArray() && (value.Size() > 0 || !value.AsBool());
}

// JSON null: no value at all, or the node a parsed text "null" leaves.
inline bool IsJsonNull(const JsonValue& value) {
  return value.IsNull() ||
         (value.Size() == 0 && !value.AsBool() && !value.IsArray() && value.ToText() == "null");
}

}  // namespace zel
