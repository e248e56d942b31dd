#include "foundation/RecursiveMutex.h"

#include <windows.h>

#include "foundation/Log.h"
#include "foundation/ScopedHandle.h"

namespace zel {

struct RecursiveMutex::Native {
  ScopedKernelHandle handle;
};

RecursiveMutex::RecursiveMutex() : native_(new Native) {
  // A failure is not logged here: the logger and the registry stand on this mutex.
  native_->handle.Reset(CreateMutexW(nullptr, FALSE, nullptr));
}

RecursiveMutex::~RecursiveMutex() = default;

bool RecursiveMutex::Lock() {
  DWORD result = WaitForSingleObject(native_->handle.Get(), INFINITE);
  if (result == WAIT_ABANDONED) {
    // Windows handed us the mutex with a recursion depth of one; the dead owner's
    // bookkeeping is stale.
    owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
    count_.store(1, std::memory_order_relaxed);
    abandoned_.store(true, std::memory_order_relaxed);
    // Get-only: the registry's own lock may be the one just recovered.
    ZEL_LOG(kLogWarn, "RecursiveMutex::Lock: mutex was abandoned by its owner; taken over");
    return true;
  }
  if (result != WAIT_OBJECT_0) return false;
  u32 count = count_.load(std::memory_order_relaxed);
  if (count == 0) owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  count_.store(count + 1, std::memory_order_relaxed);
  abandoned_.store(false, std::memory_order_relaxed);
  return true;
}

bool RecursiveMutex::Unlock() {
  // Only the owner may touch the bookkeeping: a stray Unlock from another thread must not
  // change the depth the owner relies on. ReleaseMutex refuses it anyway.
  if (owner_.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
    u32 count = count_.load(std::memory_order_relaxed);
    if (count <= 1) {
      count_.store(0, std::memory_order_relaxed);
      owner_.store(0, std::memory_order_relaxed);
    } else {
      count_.store(count - 1, std::memory_order_relaxed);
    }
  }
  return ReleaseMutex(native_->handle.Get()) != FALSE;
}

void RecursiveMutex::Close() { native_->handle.Reset(); }

}  // namespace zel
