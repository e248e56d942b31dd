#include "foundation/ReadWriteLock.h"

#include "foundation/ScopedLock.h"

namespace zel {

bool ReadWriteLock::LockRead() {
  ScopedLock lock(&guard_);
  if (!lock.IsLocked()) return false;
  if (readers_++ > 0) return true;
  // The first reader waits for the gate while holding the guard, so later readers queue
  // behind it instead of slipping in past a writer.
  if (gate_.Wait()) return true;
  // Not counted: the gate was never taken, so no reader may give it back.
  --readers_;
  return false;
}

void ReadWriteLock::UnlockRead() {
  ScopedLock lock(&guard_);
  if (readers_ == 0) return;
  if (--readers_ == 0) gate_.Release();
}

bool ReadWriteLock::LockWrite() { return gate_.Wait(); }

void ReadWriteLock::UnlockWrite() { gate_.Release(); }

}  // namespace zel
