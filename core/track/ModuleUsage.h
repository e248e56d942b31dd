#pragma once

#include "core/track/EventUsage.h"
#include "core/track/NameTable.h"
#include "foundation/Types.h"

namespace zel {

// One module of a session: its type (ApiModuleType) and its events. The module and its type
// stay for the life of the track module; the events go with each upload.
struct ModuleUsage {
  u32 type = 0;
  NameTable<EventUsage> events;
  bool typeSet = false;  // the type was set since the last upload
};

}  // namespace zel
