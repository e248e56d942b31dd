#include "foundation/ReadWriteLock.h"

#include <windows.h>

#include <atomic>

namespace zel {
namespace {

constexpr u32 kWriter = 0x80000000u;
// Spins before sleeping: the store's locks are held for short steps.
constexpr int kSpins = 4000;

// Once the process is ending its other threads were killed wherever they were, and one may
// have died inside: a wait then gives up after this long and the lock reports failure.
constexpr DWORD kEndingWaitMs = 100;

using ShutdownProbe = BOOLEAN(WINAPI*)();

bool SystemSaysProcessIsEnding() {
  static const ShutdownProbe probe = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<ShutdownProbe>(reinterpret_cast<void*>(
                       GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                 : nullptr;
  }();
  return probe != nullptr && probe() != FALSE;
}

std::atomic<ReadWriteLock::EndingProbe> g_endingProbe{&SystemSaysProcessIsEnding};

bool ProcessIsEnding() { return g_endingProbe.load()(); }

SRWLOCK* Slim(void*& word) { return reinterpret_cast<SRWLOCK*>(&word); }
CONDITION_VARIABLE* Condition(void*& word) { return reinterpret_cast<CONDITION_VARIABLE*>(&word); }

}  // namespace

bool ReadWriteLock::TryRead() {
  u32 state = state_.load(std::memory_order_relaxed);
  while ((state & kWriter) == 0) {
    if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool ReadWriteLock::TryWrite() {
  u32 free = 0;
  return state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

template <typename Ready>
bool ReadWriteLock::Sleep(Ready ready) {
  for (int spin = 0; spin < kSpins; ++spin) {
    YieldProcessor();
    if (ready()) return true;
  }
  const bool ending = ProcessIsEnding();
  const ULONGLONG start = GetTickCount64();
  bool got = true;
  sleepers_.fetch_add(1);
  AcquireSRWLockExclusive(Slim(sleep_));
  // Tested after counting as a sleeper and under the slim lock, which a releaser takes before
  // it wakes: a change is either seen here or wakes the sleep.
  while (!ready()) {
    if (ending && GetTickCount64() - start >= kEndingWaitMs) {
      got = false;
      break;
    }
    SleepConditionVariableSRW(Condition(changed_), Slim(sleep_), ending ? 10 : INFINITE, 0);
  }
  ReleaseSRWLockExclusive(Slim(sleep_));
  sleepers_.fetch_sub(1);
  return got;
}

void ReadWriteLock::WakeSleepers() {
  if (sleepers_.load() == 0) return;
  AcquireSRWLockExclusive(Slim(sleep_));
  ReleaseSRWLockExclusive(Slim(sleep_));
  WakeAllConditionVariable(Condition(changed_));
}

ReadWriteLock::EndingProbe ReadWriteLock::SetProcessEndingProbeForTesting(EndingProbe probe) {
  return g_endingProbe.exchange(probe ? probe : &SystemSaysProcessIsEnding);
}

bool ReadWriteLock::LockRead() {
  return TryRead() || Sleep([this] { return TryRead(); });
}

void ReadWriteLock::UnlockRead() {
  u32 state = state_.load(std::memory_order_relaxed);
  for (;;) {
    // Nobody to let out: neither a reader inside nor a reader's gate to give back.
    if (state == 0 || (state & kWriter) != 0) return;
    // Ordered before the sleepers are counted, as the sleepers' count is before their test.
    if (state_.compare_exchange_weak(state, state - 1)) {
      break;
    }
  }
  if (state == 1) WakeSleepers();
}

bool ReadWriteLock::LockWrite() {
  return TryWrite() || Sleep([this] { return TryWrite(); });
}

void ReadWriteLock::UnlockWrite() {
  u32 state = kWriter;
  if (!state_.compare_exchange_strong(state, 0)) {
    return;  // no writer inside
  }
  WakeSleepers();
}

}  // namespace zel
