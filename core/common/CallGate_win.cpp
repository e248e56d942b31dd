#include "core/common/CallGate.h"

#include <windows.h>

#include <atomic>

namespace zel {

namespace {

// Never destroyed: calls may come while the process's static objects are destroyed.
struct Gate {
  std::atomic<u32> inFlight{0};
  std::atomic<bool> closed{false};
  std::atomic<DWORD> closer{0};
  std::atomic<u32> threadsInside{0};
  SRWLOCK lock = SRWLOCK_INIT;  // over the two conditions
  CONDITION_VARIABLE opened = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE left = CONDITION_VARIABLE_INIT;
  SRWLOCK closing = SRWLOCK_INIT;  // held by the closer from close to open
};

Gate& TheGate() {
  static Gate* gate = new Gate();
  return *gate;
}

thread_local u32 t_depth = 0;

void WakeCloser(Gate& gate) {
  AcquireSRWLockExclusive(&gate.lock);
  WakeAllConditionVariable(&gate.left);
  ReleaseSRWLockExclusive(&gate.lock);
}

}  // namespace

CallPass::CallPass() {
  if (t_depth++ > 0) return;
  Gate& gate = TheGate();
  for (;;) {
    // Sequentially consistent with the closer's store and read: one of the two sees the other.
    gate.inFlight.fetch_add(1);
    if (!gate.closed.load()) return;
    if (gate.closer.load() == GetCurrentThreadId()) return;  // the finalizing thread itself
    gate.inFlight.fetch_sub(1);
    WakeCloser(gate);
    AcquireSRWLockExclusive(&gate.lock);
    while (gate.closed.load()) SleepConditionVariableSRW(&gate.opened, &gate.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&gate.lock);
  }
}

CallPass::~CallPass() {
  if (--t_depth > 0) return;
  Gate& gate = TheGate();
  gate.inFlight.fetch_sub(1);
  if (gate.closed.load()) WakeCloser(gate);
}

void CloseCallGate() {
  Gate& gate = TheGate();
  AcquireSRWLockExclusive(&gate.closing);
  gate.closer.store(GetCurrentThreadId());
  gate.closed.store(true);
}

bool WaitForCallsToLeave(i64 boundMs) {
  Gate& gate = TheGate();
  const ULONGLONG start = GetTickCount64();
  AcquireSRWLockExclusive(&gate.lock);
  while (gate.inFlight.load() > t_depth) {
    const i64 waited = static_cast<i64>(GetTickCount64() - start);
    if (waited >= boundMs) break;
    SleepConditionVariableSRW(&gate.left, &gate.lock, static_cast<DWORD>(boundMs - waited), 0);
  }
  const bool left = gate.inFlight.load() <= t_depth;
  ReleaseSRWLockExclusive(&gate.lock);
  return left;
}

void OpenCallGate() {
  Gate& gate = TheGate();
  AcquireSRWLockExclusive(&gate.lock);
  gate.closed.store(false);
  gate.closer.store(0);
  WakeAllConditionVariable(&gate.opened);
  ReleaseSRWLockExclusive(&gate.lock);
  ReleaseSRWLockExclusive(&gate.closing);
}

bool IsCallGateClosed() { return TheGate().closed.load(); }

bool IsFinalizingThread() { return TheGate().closer.load() == GetCurrentThreadId(); }

u32 CallsInFlight() { return TheGate().inFlight.load(); }

u32 OwnCalls() { return t_depth; }

LibraryThreadScope::LibraryThreadScope() { TheGate().threadsInside.fetch_add(1); }

LibraryThreadScope::~LibraryThreadScope() { TheGate().threadsInside.fetch_sub(1); }

u32 LibraryThreadsInside() { return TheGate().threadsInside.load(); }

}  // namespace zel
