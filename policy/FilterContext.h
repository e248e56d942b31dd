#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

enum FilterFlags : u32 {
  // A nested level: the facet prefix no longer restricts attribute names.
  kFilterNested = 2,
  // A bare verdict: no facet names, experiment ids or standard members are added.
  kFilterVerdictOnly = 4,
};

// One level of the white-list walk: what is read, what receives the passing attributes.
struct FilterContext {
  const JsonValue* source = nullptr;  // borrowed: the event, or a nested object of it
  JsonValue* out = nullptr;           // borrowed
  u32 flags = 0;
  // Prefixes attribute names in the log lines; empty at the top level.
  std::string logPrefix;
};

}  // namespace zel
