#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// The SDK's own use, counted as the pseudo product "ZEL-SDK" with a session of its own; a
// member of the message handler. Until it is wired in, no pseudo session is ever opened.
class ZELSDKAnalyticsManager {
 public:
  ZELSDKAnalyticsManager() = default;
  ZELSDKAnalyticsManager(const ZELSDKAnalyticsManager&) = delete;
  ZELSDKAnalyticsManager& operator=(const ZELSDKAnalyticsManager&) = delete;

  // "SendSDKAnalytics": 0 after a record; 8 when "_msg" names no record of this part.
  i32 SendSDKAnalytics(JsonValue& input);
  void StartSession(JsonValue& params);
  // 0 when no pseudo session is open, else the result of queuing its "UnInitialize".
  i32 CloseSession();
  // True and the pseudo product's members in out when id is the open pseudo session's.
  bool GetProduct(const std::string& sessionId, JsonValue& out);
};

}  // namespace zel
