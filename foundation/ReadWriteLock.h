#pragma once

#include <atomic>

#include "foundation/Types.h"

namespace zel {

// Many readers or one writer, in user mode: uncontended, each Lock and Unlock is one atomic
// step. The readers hold the gate as a group: the first one in takes it, the last one out
// gives it back, and a reader finds the gate open while other readers hold it (so a read
// inside a read never waits). No writer preference. The gate may be given back by another
// thread than the one that took it.
class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  // True when held. False only while the process is ending, after a bounded wait: a thread
  // killed by the exit may have held the gate.
  bool LockRead();
  // Without a reader inside it does nothing.
  void UnlockRead();
  bool LockWrite();
  void UnlockWrite();

  // Whether the process is ending (the system's answer; a seam for the tests). Null puts the
  // system's answer back.
  using EndingProbe = bool (*)();
  static EndingProbe SetProcessEndingProbeForTesting(EndingProbe probe);

 private:
  bool TryRead();
  bool TryWrite();
  // Sleeps until ready() holds, testing it under the sleepers' lock; false when it gave up
  // because the process is ending.
  template <typename Ready>
  bool Sleep(Ready ready);
  void WakeSleepers();

  // The readers inside, or kWriter while a writer holds the gate.
  std::atomic<u32> state_{0};
  std::atomic<u32> sleepers_{0};
  // A Windows slim lock that sleepers hold around their sleep, and the condition variable
  // they sleep on, opaque here so that windows.h stays out of this header.
  void* sleep_ = nullptr;
  void* changed_ = nullptr;
};

}  // namespace zel
