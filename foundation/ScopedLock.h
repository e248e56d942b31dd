#pragma once

namespace zel {

class RecursiveMutex;

// Holds a RecursiveMutex for a scope. When the lock attempt failed the guard does not unlock
// and the guarded code runs unguarded. Unlock releases early; Lock points the released guard
// at another mutex (or the same one again).
class ScopedLock {
 public:
  explicit ScopedLock(RecursiveMutex* mutex);
  explicit ScopedLock(RecursiveMutex& mutex) : ScopedLock(&mutex) {}
  ~ScopedLock() { Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  // Releases a held lock first; a null mutex leaves the guard unlocked. Returns the result.
  bool Lock(RecursiveMutex* mutex);
  // Unlocks only when the lock had succeeded; then the guard is unlocked. Safe to repeat.
  void Unlock();

  bool IsLocked() const { return locked_; }

 private:
  RecursiveMutex* mutex_ = nullptr;
  bool locked_ = false;
};

}  // namespace zel
