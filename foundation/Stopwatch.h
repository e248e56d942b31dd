#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// Measures elapsed milliseconds of the tick clock and rate-limits checks to one per interval.
// Belongs to one user; no lock.
class Stopwatch {
 public:
  // The second argument is kept for callers and ignored. With startExpired the first Check
  // succeeds at once.
  explicit Stopwatch(i64 intervalMs = 0, i64 unused = 0, bool startExpired = false);

  // A negative interval never elapses.
  void SetInterval(i64 ms);
  // False while less than the interval passed since the last successful check, unless forced.
  bool Check(bool force = false);

  i64 Elapsed() const { return elapsed_; }
  i64 LastDelta() const { return lastDelta_; }
  i64 Interval() const { return interval_; }
  std::string ElapsedText() const;

 private:
  i64 start_;
  i64 last_;
  i64 elapsed_ = 0;
  i64 interval_ = 0;
  i64 lastDelta_ = 0;
};

}  // namespace zel
