/*
 * Provides the process-wide thread bookkeeping lock beside the registered manager object.
 */
#include "foundation/StdThreadManager.h"

#include "foundation/SingletonManager.h"

namespace zel {

StdThreadManager* StdThreadManager::GetInstance(int mode) {
  return GetSingletonInstance<StdThreadManager>(mode, kStdThreadManagerSingleton);
}

RecursiveMutex& StdThreadManager::BookkeepingMutex() {
  // Initialization of a function-local static is thread-safe, so concurrent first callers share
  // one mutex.
  static RecursiveMutex* mutex = new RecursiveMutex();  // never destroyed, see the header
  return *mutex;
}

// Needs no manager instance and creates none.
ScopedLock StdThreadManager::Lock() { return ScopedLock(&BookkeepingMutex()); }

void StdThreadManager::Unlock(ScopedLock& guard) { guard.Unlock(); }

}  // namespace zel
