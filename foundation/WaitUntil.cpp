/*
 * Asks the predicate once before any waiting, then sleeps and asks again until it holds or the
 * time is up.
 */
#include "foundation/WaitUntil.h"

#include "foundation/Stopwatch.h"
#include "foundation/SystemHelpers.h"

namespace zel {

bool WaitUntil(const CallbackHolder& predicate, u64 argument, i64 timeoutMs, i64 pollMs) {
  if (predicate.Invoke(argument) != 0) return true;
  Stopwatch stopwatch(timeoutMs);
  i64 poll = pollMs;
  if (poll < 1) poll = (timeoutMs >= 0 && timeoutMs < 10000) ? timeoutMs / 10 : 1000;
  i64 sleep = poll;
  // A 200 ms time-out with a 1000 ms poll sleeps 200 ms.
  if (timeoutMs >= 1 && sleep > timeoutMs) sleep = timeoutMs;
  bool result = false;
  do {
    SleepMs(static_cast<u64>(sleep));
    result = predicate.Invoke(argument) != 0;
  } while (!result && !stopwatch.Check(false));
  return result;
}

}  // namespace zel
