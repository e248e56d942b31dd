/*
 * Pairs each successful mutex lock with one unlock; locked_ is cleared on release, so a repeated
 * Unlock does nothing.
 */
#include "foundation/ScopedLock.h"

#include "foundation/RecursiveMutex.h"

namespace zel {

ScopedLock::ScopedLock(RecursiveMutex* mutex) { Lock(mutex); }

bool ScopedLock::Lock(RecursiveMutex* mutex) {
  Unlock();
  mutex_ = mutex;
  locked_ = mutex_ != nullptr && mutex_->Lock();
  return locked_;
}

void ScopedLock::Unlock() {
  if (locked_ && mutex_) mutex_->Unlock();
  locked_ = false;
}

}  // namespace zel
