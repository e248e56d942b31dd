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

ZelIPCWrapperManager::~ZelIPCWrapperManager() {
  for (auto& element : routes_) delete element.second;
}

IpcChannelRoute* ZelIPCWrapperManager::AddChannel(i32 id, IpcChannelEvents* channel) {
  if (!channel) {
    delete RemoveChannel(id);
    return nullptr;
  }
  auto* route = new IpcChannelRoute(channel);
  ScopedLock guard(lock_);
  IpcChannelRoute*& slot = routes_[id];
  // An id is given once per channel: a route still there belongs to a channel that went
  // while the process was ending; it stays cut, and is not freed.
  slot = route;
  return route;
}

IpcChannelRoute* ZelIPCWrapperManager::RemoveChannel(i32 id) {
  ScopedLock guard(lock_);
  auto found = routes_.find(id);
  if (found == routes_.end()) return nullptr;
  IpcChannelRoute* route = found->second;
  routes_.erase(found);
  return route;
}

IpcChannelRoute* ZelIPCWrapperManager::FindRoute(i32 id) {
  ScopedLock guard(lock_);
  auto found = routes_.find(id);
  return found == routes_.end() ? nullptr : found->second;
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
