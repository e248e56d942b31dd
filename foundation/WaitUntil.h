#pragma once

#include "foundation/CallbackHolder.h"
#include "foundation/Types.h"

namespace zel {

// Polls predicate(argument) until it returns non-zero or timeoutMs passes; returns the last
// result. pollMs < 1 picks a tenth of the time-out (1000 ms from 10 s on). A negative time-out
// waits without limit in 1000 ms steps.
bool WaitUntil(const CallbackHolder& predicate, u64 argument, i64 timeoutMs, i64 pollMs);

}  // namespace zel
