#include "platform/ProcessManager.h"

#include <windows.h>

#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"

namespace zel {
namespace {

bool IsUsable(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

ProcessManager::~ProcessManager() {
  ScopedLock guard(lock_);
  for (auto& entry : handles_) CloseHandle(entry.second);
  handles_.clear();
}

ProcessManager* ProcessManager::GetInstance(int mode) {
  return GetSingletonInstance<ProcessManager>(mode, kProcessManagerSingleton);
}

void ProcessManager::SetProcessHandle(i64 pid, void* handle) {
  ScopedLock guard(lock_);
  auto found = handles_.find(pid);
  if (!IsUsable(handle)) {
    if (found == handles_.end()) return;
    CloseHandle(found->second);
    handles_.erase(found);
    return;
  }
  if (found == handles_.end()) {
    handles_[pid] = handle;
  } else if (found->second != handle) {
    CloseHandle(found->second);
    found->second = handle;
  }
}

void* ProcessManager::GetProcessHandle(i64 pid) {
  ScopedLock guard(lock_);
  auto found = handles_.find(pid);
  return found == handles_.end() ? nullptr : found->second;
}

}  // namespace zel
