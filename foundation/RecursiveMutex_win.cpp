#include "foundation/RecursiveMutex.h"

#include <windows.h>

#include "foundation/Log.h"

namespace zel {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and condition variable fit the opaque words");

// The managers hold their locks for short steps: a waiter that spins this often mostly gets
// the mutex without a system call.
constexpr int kSpins = 4000;
// How long a sleeper waits before it asks whether the owner still exists. Only a wait that
// already lasts this long pays the question (a thread handle opened and closed).
constexpr DWORD kOwnerCheckMs = 50;

SRWLOCK* Slim(void*& word) { return reinterpret_cast<SRWLOCK*>(&word); }
CONDITION_VARIABLE* Condition(void*& word) { return reinterpret_cast<CONDITION_VARIABLE*>(&word); }

bool ThreadHasEnded(u64 id) {
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  // No thread of that id: it ended and its last handle is gone.
  if (thread == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

}  // namespace

bool RecursiveMutex::TryTake(u64 self) {
  u64 free = 0;
  if (!owner_.compare_exchange_strong(free, self, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    return false;
  }
  count_.store(1, std::memory_order_relaxed);
  abandoned_.store(false, std::memory_order_relaxed);
  return true;
}

bool RecursiveMutex::Lock() {
  const u64 self = GetCurrentThreadId();
  // Only this thread ever stores its own id, so the test needs no lock.
  if (owner_.load(std::memory_order_relaxed) == self) {
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
  }
  if (closed_.load(std::memory_order_acquire)) return false;
  if (TryTake(self)) return true;
  return LockContended(self);
}

bool RecursiveMutex::LockContended(u64 self) {
  for (int spin = 0; spin < kSpins; ++spin) {
    YieldProcessor();
    if (owner_.load(std::memory_order_relaxed) == 0 && TryTake(self)) return true;
  }
  bool tookOver = false;
  sleepers_.fetch_add(1);
  AcquireSRWLockExclusive(Slim(sleep_));
  for (;;) {
    // Tested after counting as a sleeper: an Unlock that freed the mutex before it saw the
    // count is caught here, one after it wakes the sleep (it takes the slim lock first).
    if (TryTake(self)) break;
    if (closed_.load(std::memory_order_acquire)) {
      ReleaseSRWLockExclusive(Slim(sleep_));
      sleepers_.fetch_sub(1);
      return false;
    }
    u64 owner = owner_.load();
    if (owner == 0) continue;
    const BOOL woken =
        SleepConditionVariableSRW(Condition(released_), Slim(sleep_), kOwnerCheckMs, 0);
    if (!woken && owner_.load() == owner && ThreadHasEnded(owner) &&
        owner_.compare_exchange_strong(owner, self)) {
      count_.store(1, std::memory_order_relaxed);
      abandoned_.store(true, std::memory_order_relaxed);
      tookOver = true;
      break;
    }
  }
  ReleaseSRWLockExclusive(Slim(sleep_));
  sleepers_.fetch_sub(1);
  if (tookOver) {
    ZEL_LOG(kLogWarn, "RecursiveMutex::Lock: mutex was abandoned by its owner; taken over");
  }
  return true;
}

bool RecursiveMutex::Unlock() {
  // Only the owner may release: a stray Unlock from another thread must not free the mutex
  // or change the depth the owner relies on.
  if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId()) return false;
  const u32 count = count_.load(std::memory_order_relaxed);
  if (count > 1) {
    count_.store(count - 1, std::memory_order_relaxed);
    return true;
  }
  count_.store(0, std::memory_order_relaxed);
  owner_.store(0);
  if (sleepers_.load() > 0) {
    // Through the slim lock: a sleeper is then either asleep or has yet to test the owner.
    AcquireSRWLockExclusive(Slim(sleep_));
    ReleaseSRWLockExclusive(Slim(sleep_));
    WakeConditionVariable(Condition(released_));
  }
  return true;
}

void RecursiveMutex::Close() {
  closed_.store(true, std::memory_order_release);
  if (sleepers_.load() > 0) {
    AcquireSRWLockExclusive(Slim(sleep_));
    ReleaseSRWLockExclusive(Slim(sleep_));
    WakeAllConditionVariable(Condition(released_));
  }
}

}  // namespace zel
