#pragma once

#include "foundation/Types.h"

namespace zel {

// The kind of a host module whose API use is counted. Numbers outside the list are kept as
// they came and written as "".
enum ApiModuleType : u32 {
  kApiModuleUnknown = 0,
  kApiModuleExternal = 1,
  kApiModuleInternal = 2,
};

// "Unknown", "External", "Internal", or "" for any other number.
const char* ApiModuleTypeName(u32 type);

}  // namespace zel
