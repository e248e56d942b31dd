#include "core/track/MoreDataUpdate.h"

#include "core/track/SessionUsage.h"
#include "foundation/Log.h"

namespace zel {

MoreDataUpdate ParseMoreData(const char* text) {
  MoreDataUpdate update;
  if (text == nullptr || *text == '\0') return update;
  JsonValue parsed;
  if (!parsed.Parse(DualString(text))) {
    ZEL_LOG(kLogDebug, "ZELTrackModule_MergeMoreDataIntoEvent: invalid moreData JSON");
    return update;
  }
  if (!parsed.HasMember("component_metrics")) {
    ZEL_LOG(kLogDebug,
            "ZELTrackModule_MergeMoreDataIntoEvent: moreData missing 'component_metrics' key, "
            "data dropped");
    return update;
  }
  JsonValue& metrics = parsed["component_metrics"];
  // Only members can be merged: a scalar or an array would stand in for the session's whole
  // collection, and an empty object adds nothing.
  if (metrics.GetKeys().Size() == 0) return update;
  update.replace = parsed.GetMember("_replace").AsBool();
  update.metrics = std::move(metrics);
  return update;
}

void ZELTrackModule_MergeMoreDataIntoEvent(SessionUsage& usage, const MoreDataUpdate& update) {
  if (!update.HasMetrics()) return;
  usage.moreData["component_metrics"].Merge(update.metrics, update.replace);
}

}  // namespace zel
