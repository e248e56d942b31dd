#pragma once

#include "foundation/ReadWriteLock.h"

namespace zel {

// Holds a ReadWriteLock for reading or writing for one scope. A failed lock leaves the scope
// unguarded, as ScopedLock does.
class ReadScope {
 public:
  explicit ReadScope(ReadWriteLock& lock) : lock_(lock), locked_(lock.LockRead()) {}
  ~ReadScope() {
    if (locked_) lock_.UnlockRead();
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  ReadWriteLock& lock_;
  bool locked_;
};

class WriteScope {
 public:
  explicit WriteScope(ReadWriteLock& lock) : lock_(lock), locked_(lock.LockWrite()) {}
  ~WriteScope() {
    if (locked_) lock_.UnlockWrite();
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

 private:
  ReadWriteLock& lock_;
  bool locked_;
};

}  // namespace zel
