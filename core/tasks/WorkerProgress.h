#pragma once

#include "foundation/Types.h"

namespace zel {

// What the task worker tells the threads that wait for it (a wind-up, a flush): it finished a
// task, found its queue empty, or ended. A waiter reads the count, looks at the state, and
// sleeps until the count moves on or its time is up; no signal is missed in between.
class WorkerProgress {
 public:
  WorkerProgress();
  ~WorkerProgress();
  WorkerProgress(const WorkerProgress&) = delete;
  WorkerProgress& operator=(const WorkerProgress&) = delete;

  u64 Count() const;
  void Signal();
  // True when the count moved past seen within timeoutMs.
  bool WaitPast(u64 seen, i64 timeoutMs);

 private:
  struct State;
  State* state_;
};

}  // namespace zel
