#include "core/track/AggregationType.h"

namespace zel {

const char* AggregationTypeName(u32 aggregation) {
  switch (aggregation) {
    case kAggregationNone:
      return "None";
    case kAggregationSum:
      return "Sum";
    default:
      return "";
  }
}

u32 AggregateMetric(u32 aggregation, u32 previous, u32 next) {
  switch (aggregation) {
    case kAggregationNone:
      return next;
    case kAggregationSum:
      return previous + next;  // unsigned: wraps
    default:
      return previous;
  }
}

}  // namespace zel
