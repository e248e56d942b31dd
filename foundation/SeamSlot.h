#pragma once

#include <mutex>
#include <utility>

namespace zel {

// The library's side of a test seam: the value in force and the exchange behind a setter of
// the form `T SetXForTesting(T)`, which returns what was installed before (tests install
// through tests/support/ScopedSeam.h, which puts that back). Seams of this library: a table of
// function pointers for plain OS calls (`struct XxxApi`, a null entry meaning the real call),
// a pointer to an interface for a stateful source, a plain value for a forced decision; time
// goes through foundation/Clock.h.
template <typename T>
class SeamSlot {
 public:
  explicit SeamSlot(T initial) : value_(std::move(initial)) {}
  SeamSlot(const SeamSlot&) = delete;
  SeamSlot& operator=(const SeamSlot&) = delete;

  T Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }

  T Exchange(T value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(value, value_);
    return value;
  }

 private:
  mutable std::mutex lock_;
  T value_;
};

// The one slot of a seam type; never destroyed, so it serves until the process ends.
template <typename T>
SeamSlot<T>& SeamSlotOf() {
  static auto* slot = new SeamSlot<T>(T{});
  return *slot;
}

// The installed table with every null entry taken from real.
template <typename T, typename... Entry>
T InstalledOrReal(const T& real, Entry T::*... entries) {
  T api = SeamSlotOf<T>().Get();
  ((api.*entries = api.*entries ? api.*entries : real.*entries), ...);
  return api;
}

}  // namespace zel
