#pragma once

#include "core/track/ModuleUsage.h"
#include "core/track/NameTable.h"
#include "foundation/JsonValue.h"

namespace zel {

// Everything counted for one session id ("" for calls without one).
struct SessionUsage {
  NameTable<ModuleUsage> modules;
  bool dirty = false;  // something was recorded since the last upload
  // {"component_metrics": {...}} gathered from the recordings' metadata; empty until then.
  JsonValue moreData;
};

}  // namespace zel
