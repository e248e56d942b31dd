#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// One named value of an event, combined by its aggregation (AggregationType). One name may
// be recorded once per aggregation.
struct MetricValue {
  std::string name;
  u32 value = 0;
  u32 aggregation = 0;
};

}  // namespace zel
