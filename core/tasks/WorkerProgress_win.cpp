#include "core/tasks/WorkerProgress.h"

#include <windows.h>

namespace zel {

// User-mode primitives: the worker signals after every task, and a kernel event would cost a
// server round trip each time under Wine.
struct WorkerProgress::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE moved = CONDITION_VARIABLE_INIT;
  u64 count = 0;
};

WorkerProgress::WorkerProgress() : state_(new State()) {}

WorkerProgress::~WorkerProgress() { delete state_; }

u64 WorkerProgress::Count() const {
  AcquireSRWLockShared(&state_->lock);
  const u64 count = state_->count;
  ReleaseSRWLockShared(&state_->lock);
  return count;
}

void WorkerProgress::Signal() {
  AcquireSRWLockExclusive(&state_->lock);
  ++state_->count;
  ReleaseSRWLockExclusive(&state_->lock);
  WakeAllConditionVariable(&state_->moved);
}

bool WorkerProgress::WaitPast(u64 seen, i64 timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  AcquireSRWLockExclusive(&state_->lock);
  while (state_->count == seen) {
    const i64 waited = static_cast<i64>(GetTickCount64() - start);
    if (timeoutMs >= 0 && waited >= timeoutMs) break;
    const DWORD slice = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs - waited);
    SleepConditionVariableSRW(&state_->moved, &state_->lock, slice, 0);
  }
  const bool moved = state_->count != seen;
  ReleaseSRWLockExclusive(&state_->lock);
  return moved;
}

}  // namespace zel
