#pragma once

#include <map>

#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// Process handles kept by process id, so that a liveness test can wait on a handle held since
// the start instead of opening the id again. Owns the handles it holds.
class ProcessManager : public Singleton {
 public:
  ProcessManager() = default;
  ~ProcessManager() override;

  static ProcessManager* GetInstance(int mode);

  // A null or invalid handle removes the entry and closes its handle; any other handle is
  // stored (a different one stored before is closed).
  void SetProcessHandle(i64 pid, void* handle);
  // The stored handle (still owned here) or null.
  void* GetProcessHandle(i64 pid);

 private:
  RecursiveMutex lock_;
  std::map<i64, void*> handles_;
};

}  // namespace zel
