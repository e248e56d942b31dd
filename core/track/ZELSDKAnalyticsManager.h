#pragma once

#include <string>

#include "core/common/Task.h"
#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"
#include "policy/Product.h"

namespace zel {

// The SDK's own use, counted as the pseudo product "ZEL-SDK" with a session of its own that
// the first record opens and the end of the last host session closes. A member of the
// message handler. The session manager does not keep the pseudo session: it asks GetProduct
// for ids it does not know, so that the pseudo session's tasks pass the session check.
class ZELSDKAnalyticsManager {
 public:
  // The pseudo product's identity in the collected data: it must stay the same across
  // versions.
  static constexpr const char* kProductLineName = "ZEL-SDK";
  static constexpr const char* kProductReleaseId = "2026";
  static constexpr const char* kProductGuid = "{4f7da63a-0469-4139-bb3a-16b6f728cedd}";
  static constexpr const char* kProductBuildId = "7.0.4.0";

  ZELSDKAnalyticsManager() = default;
  ZELSDKAnalyticsManager(const ZELSDKAnalyticsManager&) = delete;
  ZELSDKAnalyticsManager& operator=(const ZELSDKAnalyticsManager&) = delete;

  // "SendSDKAnalytics": opens the pseudo session, then records by "_msg" ("TrackAPI",
  // "AddMetricValue") in the track module under the pseudo session. 0 after a record, 8 when
  // "_msg" names no record (the pseudo session is opened all the same).
  i32 SendSDKAnalytics(JsonValue& input);
  // Builds the pseudo product and opens the pseudo session when needed (queuing its
  // "Initialize" with these parameters), and stamps both into params, replacing its
  // "session_id".
  void StartSession(JsonValue& params);
  // Queues the pseudo session's last counts and its "UnInitialize"; a later record opens a new
  // pseudo session. 0 when none is open, else the result of queuing the "UnInitialize".
  i32 CloseSession();
  // True and the pseudo product's members in out when id is the open pseudo session's.
  bool GetProduct(const std::string& sessionId, JsonValue& out);

 private:
  // AddTask with flags 9: no opt-out test, and the product of the parameters is accepted.
  static i32 AddTaskToTaskManager(TaskCommand command, const JsonValue& params);
  void BuildProductLocked();

  std::string ownSessionId_;  // empty while no pseudo session is open
  Product product_;           // owns its object once built
  // Recursive: CloseSession calls StartSession, and queuing a task under it comes back into
  // GetProduct on the same thread through the session check.
  RecursiveMutex lock_;
};

}  // namespace zel
