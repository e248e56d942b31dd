/*
 * A successful Check records the time since start_ and since the previous success, then moves
 * last_ on; a refused one changes nothing.
 */
#include "foundation/Stopwatch.h"

#include <limits>

#include "foundation/SystemHelpers.h"
#include "foundation/TimeUtils.h"

namespace zel {

Stopwatch::Stopwatch(i64 intervalMs, i64 /*unused*/, bool startExpired)
    : start_(static_cast<i64>(GetTickCountMs())), last_(start_) {
  SetInterval(intervalMs);
  // An interval of 500 puts last_ 500 back, so now - last_ reaches 500 at once.
  if (startExpired) last_ -= intervalMs;
}

void Stopwatch::SetInterval(i64 ms) {
  interval_ = ms < 0 ? std::numeric_limits<i64>::max() : ms;
}

bool Stopwatch::Check(bool force) {
  i64 now = static_cast<i64>(GetTickCountMs());
  if (!force && now - last_ < interval_) return false;
  elapsed_ = now - start_;
  lastDelta_ = now - last_;
  last_ = now;
  return true;
}

std::string Stopwatch::ElapsedText() const { return FormatDuration(elapsed_); }

}  // namespace zel
