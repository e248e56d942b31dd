#pragma once

#include "foundation/JsonValue.h"

namespace zel {

struct SessionUsage;

// The metadata text a recording may carry, {"component_metrics": {...}, "_replace": bool},
// parsed before the track lock is taken so that only the merge happens under it.
struct MoreDataUpdate {
  JsonValue metrics;  // the "component_metrics" object; null when there is nothing to merge
  bool replace = false;

  bool HasMetrics() const { return !metrics.IsNull(); }
};

// Null or empty text gives nothing. Text that does not parse, or lacks "component_metrics", is
// logged (level 5) and gives nothing; a "component_metrics" without members gives nothing.
MoreDataUpdate ParseMoreData(const char* text);

// Merges the update into the session's "component_metrics": with replace existing members are
// overwritten, otherwise only missing ones are added.
void ZELTrackModule_MergeMoreDataIntoEvent(SessionUsage& usage, const MoreDataUpdate& update);

}  // namespace zel
