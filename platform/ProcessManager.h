#pragma once

#include <map>

#include "foundation/RecursiveMutex.h"
#include "foundation/ScopedHandle.h"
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

  // Takes ownership of handle. A null or invalid handle removes the entry and closes its
  // handle; any other handle is stored (a different one stored before is closed).
  void SetProcessHandle(i64 pid, HANDLE handle);
  // The stored handle (still owned here, borrowed by the caller) or null.
  HANDLE GetProcessHandle(i64 pid);

 private:
  RecursiveMutex lock_;
  std::map<i64, ScopedKernelHandle> handles_;
};

}  // namespace zel
