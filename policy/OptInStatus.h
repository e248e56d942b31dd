#pragma once

#include "foundation/Types.h"

namespace zel {

// The user's consent as the library last read it. The numbers double as result codes of the
// consent operations; only kOptInStatusOptedOut stops work.
enum OptInStatus : u32 {
  // At least one consent entry has "optIn" true.
  kOptInStatusOptedIn = 0,
  // No entry has "optIn" true and at least one has a non-null "optIn".
  kOptInStatusOptedOut = 4,
  // No consent document is cached.
  kOptInStatusNotReady = 10,
  // Every entry of a non-empty "preferences" array has a null "optIn".
  kOptInStatusOptedNull = 11,
};

// "opted-in", "opted-out", "not ready", "opted-null"; "" for any other number.
const char* GetOptInStatusName(u32 status);

}  // namespace zel
