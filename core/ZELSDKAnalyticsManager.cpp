#include "core/ZELSDKAnalyticsManager.h"

namespace zel {

i32 ZELSDKAnalyticsManager::SendSDKAnalytics(JsonValue& /*input*/) { return 8; }

void ZELSDKAnalyticsManager::StartSession(JsonValue& /*params*/) {}

i32 ZELSDKAnalyticsManager::CloseSession() { return 0; }

bool ZELSDKAnalyticsManager::GetProduct(const std::string& /*sessionId*/, JsonValue& /*out*/) {
  return false;
}

}  // namespace zel
