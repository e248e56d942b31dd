/*
 * Translates a consent status into a static text literal, so callers free nothing and get no null
 * for unknown numbers.
 */
#include "policy/OptInStatus.h"

namespace zel {

const char* GetOptInStatusName(u32 status) {
  switch (status) {
    case kOptInStatusOptedIn:
      return "opted-in";
    case kOptInStatusOptedOut:
      return "opted-out";
    case kOptInStatusNotReady:
      return "not ready";
    case kOptInStatusOptedNull:
      return "opted-null";
    default:
      return "";
  }
}

}  // namespace zel
