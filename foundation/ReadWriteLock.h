#pragma once

#include "foundation/RecursiveMutex.h"
#include "foundation/Semaphore.h"
#include "foundation/Types.h"

namespace zel {

// Many readers or one writer. The readers hold the gate as a group: the first one in takes
// it, the last one out gives it back. No writer preference.
class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  bool LockRead();
  void UnlockRead();
  bool LockWrite();
  void UnlockWrite();

 private:
  u32 readers_ = 0;
  RecursiveMutex guard_;
  Semaphore gate_{1, 65535};
};

}  // namespace zel
