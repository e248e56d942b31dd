#pragma once

#include "foundation/ResultCodes.h"
#include "foundation/Types.h"

namespace zel {

// The user's consent as the library last read it. The numbers are the result codes of the
// consent operations (foundation/ResultCodes.h); only kOptInStatusOptedOut stops work.
enum OptInStatus : u32 {
  // At least one consent entry has "optIn" true.
  kOptInStatusOptedIn = kResultOk,
  // No entry has "optIn" true and at least one has a non-null "optIn".
  kOptInStatusOptedOut = kResultOptedOut,
  // No consent document is cached.
  kOptInStatusNotReady = kResultConsentNotReady,
  // Every entry of a non-empty "preferences" array has a null "optIn".
  kOptInStatusOptedNull = kResultUserActionRequired,
};

// "opted-in", "opted-out", "not ready", "opted-null"; "" for any other number.
const char* GetOptInStatusName(u32 status);

}  // namespace zel
