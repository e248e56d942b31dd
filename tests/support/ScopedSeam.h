#pragma once

#include <utility>

namespace zel::test {

// Installs a seam for the life of the scope and puts back what was there before. Every seam of
// the library has a setter of the form `T SetXForTesting(T)` that returns the previous value:
// a table of function pointers for plain OS calls (`XxxApi SetXxxApiForTesting(XxxApi)`), a
// pointer to an interface for a stateful source, or a plain value.
//
//   ScopedSeam<Clock*> clock(&SetClockForTesting, &fakeClock);
template <typename T>
class ScopedSeam {
 public:
  using Setter = T (*)(T);

  ScopedSeam(Setter setter, T value) : setter_(setter), previous_(setter(std::move(value))) {}
  ~ScopedSeam() { setter_(std::move(previous_)); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

  // What was installed before this scope.
  const T& Previous() const { return previous_; }

 private:
  Setter setter_;
  T previous_;
};

}  // namespace zel::test
