/*
 * Keeps a lock-guarded map from process id to owned handle. Storing, removing and looking up take
 * the same lock, and dropping or resetting an entry is what releases its handle.
 */
#include "platform/ProcessManager.h"

#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"

namespace zel {

ProcessManager::~ProcessManager() {
  ScopedLock guard(lock_);
  handles_.clear();
}

ProcessManager* ProcessManager::GetInstance(int mode) {
  return GetSingletonInstance<ProcessManager>(mode, kProcessManagerSingleton);
}

void ProcessManager::SetProcessHandle(i64 pid, HANDLE handle) {
  ScopedLock guard(lock_);
  auto found = handles_.find(pid);
  if (!KernelHandleTraits::IsValid(handle)) {
    if (found != handles_.end()) handles_.erase(found);
    return;
  }
  // Reset keeps a handle that is stored already; it closes a different one.
  handles_[pid].Reset(handle);
}

HANDLE ProcessManager::GetProcessHandle(i64 pid) {
  ScopedLock guard(lock_);
  auto found = handles_.find(pid);
  // Ownership stays in the map, so a later SetProcessHandle for this pid can close the handle a
  // caller has borrowed.
  return found == handles_.end() ? nullptr : found->second.Get();
}

}  // namespace zel
