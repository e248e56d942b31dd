#pragma once

#include "foundation/ReadWriteLock.h"

namespace zel {

// Holds a ReadWriteLock for reading or for writing for one scope. A failed lock leaves the
// scope unguarded, as ScopedLock does.
template <bool (ReadWriteLock::*Lock)(), void (ReadWriteLock::*Unlock)()>
class ReadWriteScope {
 public:
  explicit ReadWriteScope(ReadWriteLock& lock) : lock_(lock), locked_((lock.*Lock)()) {}
  ~ReadWriteScope() {
    if (locked_) (lock_.*Unlock)();
  }
  ReadWriteScope(const ReadWriteScope&) = delete;
  ReadWriteScope& operator=(const ReadWriteScope&) = delete;

 private:
  ReadWriteLock& lock_;
  bool locked_;
};

using ReadScope = ReadWriteScope<&ReadWriteLock::LockRead, &ReadWriteLock::UnlockRead>;
using WriteScope = ReadWriteScope<&ReadWriteLock::LockWrite, &ReadWriteLock::UnlockWrite>;

}  // namespace zel
