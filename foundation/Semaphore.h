#pragma once

#include <memory>

#include "foundation/Types.h"

namespace zel {

// A Windows semaphore. Unlike a mutex it may be released by another thread than the one
// that waited, which the readers-writer gate relies on.
class Semaphore {
 public:
  explicit Semaphore(i32 initialCount = 1, i32 maximumCount = 65535);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits without time-out; true when a count was taken.
  bool Wait();
  // Gives one count back; false when the maximum would be exceeded.
  bool Release();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace zel
