#pragma once

#include "foundation/RecursiveMutex.h"
#include "foundation/ScopedLock.h"
#include "foundation/Singleton.h"

namespace zel {

// The singleton behind the thread bookkeeping lock that links every StdThread to its running
// thread. The lock itself lives for the whole process: a thread let go after a wind-up
// time-out may end after this manager has been released and must still find it.
class StdThreadManager : public Singleton {
 public:

  static StdThreadManager* GetInstance(int mode);

  // Locks the bookkeeping mutex for the life of the returned guard.
  static ScopedLock Lock();
  // Releases the guard early when it holds the lock.
  static void Unlock(ScopedLock& guard);

  static RecursiveMutex& BookkeepingMutex();
};

}  // namespace zel
