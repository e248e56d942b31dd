#pragma once

#include <vector>

#include "core/track/MetricValue.h"
#include "foundation/Types.h"

namespace zel {

// What one event of a module gathered since its session's last upload.
struct EventUsage {
  u32 count = 0;      // calls; wraps
  i64 duration = 0;   // milliseconds
  std::vector<MetricValue> metrics;  // in the order they were first recorded
};

}  // namespace zel
