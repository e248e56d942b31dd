#pragma once

#include "foundation/Types.h"

namespace zel {

// How a new value of a metric combines with the one already recorded. Numbers outside the
// list are kept as they came, written as "", and keep the first value.
enum AggregationType : u32 {
  kAggregationNone = 0,  // the new value replaces the old
  kAggregationSum = 1,   // added, wrapping at 32 bits
};

// "None", "Sum", or "" for any other number.
const char* AggregationTypeName(u32 aggregation);

// The value after recording next on top of previous.
u32 AggregateMetric(u32 aggregation, u32 previous, u32 next);

}  // namespace zel
