#pragma once

#include <new>

namespace zel {

// The manager a get-or-create gave: a creation that failed for want of memory fails the
// operation, which the dispatcher answers with 3.
template <typename T>
T& Created(T* instance) {
  if (!instance) throw std::bad_alloc();
  return *instance;
}

}  // namespace zel
