#include "core/delivery/ZelIPCWrapperManager.h"

#include "core/common/LibraryLifetime.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SingletonNames.h"
#include "ipc/IpcInterface.h"

namespace zel {

ZelIPCWrapperManager* ZelIPCWrapperManager::GetInstance(int mode) {
  return GetSingletonInstance<ZelIPCWrapperManager>(mode, kIpcWrapperManagerSingleton);
}

void ZelIPCWrapperManager::AddChannel(i32 id, IpcChannelEvents* channel) {
  ScopedLock guard(lock_);
  if (channel) {
    channels_[id] = channel;
  } else {
    channels_.erase(id);
  }
}

IpcChannelEvents* ZelIPCWrapperManager::FindChannel(i32 id) {
  ScopedLock guard(lock_);
  auto found = channels_.find(id);
  return found == channels_.end() ? nullptr : found->second;
}

bool ZelIPCWrapperManager::MarkLogCallbackInstalled() {
  ScopedLock guard(lock_);
  if (logCallbackInstalled_) return false;
  logCallbackInstalled_ = true;
  return true;
}

void ZelIPCWrapperManager::Shutdown() {
  if (IsProcessTerminating() || IsLibraryDetaching()) return;
  ipc::IpcShutdown();
}

}  // namespace zel
