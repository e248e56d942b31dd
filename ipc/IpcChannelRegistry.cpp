#include "ipc/IpcChannelRegistry.h"

#include <windows.h>

#include <ctime>
#include <new>
#include <vector>

#include "ipc/ChannelWin.h"
#include "ipc/IpcLog.h"
#include "ipc/PipeName.h"

namespace zel::ipc {

namespace {

// Never destroyed: when the process ends without IpcShutdown, the channels' threads are gone
// already, and a teardown from the static destructors would wait for them, or for a lock one
// of them held, for good.
std::mutex& InstanceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<IpcChannelRegistry>& Instance() {
  static auto* instance = new std::shared_ptr<IpcChannelRegistry>;
  return *instance;
}

u32 CurrentProcessId() { return static_cast<u32>(GetCurrentProcessId()); }

}  // namespace

std::shared_ptr<IpcChannelRegistry> IpcChannelRegistry::GetInstance() {
  std::lock_guard<std::mutex> guard(InstanceLock());
  if (!Instance()) Instance() = std::make_shared<IpcChannelRegistry>();
  return Instance();
}

std::shared_ptr<IpcChannelRegistry> IpcChannelRegistry::Existing() {
  std::lock_guard<std::mutex> guard(InstanceLock());
  return Instance();
}

void IpcChannelRegistry::DeleteInstance() {
  std::lock_guard<std::mutex> guard(InstanceLock());
  // Drops only this reference: a caller still holding the registry keeps it alive, while the next
  // GetInstance builds a new one whose sequence starts at 0 again.
  Instance().reset();
}

// The product wraps modulo 2^32; setting the low bit keeps the seed from being zero.
IpcChannelRegistry::IpcChannelRegistry()
    : random_(static_cast<u32>(static_cast<u32>(std::time(nullptr)) * CurrentProcessId()) | 1u) {}

bool IpcChannelRegistry::CreateChannel(i32* id, const std::string& name, i32 role) {
  if (role != kRoleClient && role != kRoleServer) return false;
  if (!IsValidChannelName(name)) return false;
  // Built before lock_ is taken, so no other registry call waits for the construction.
  std::shared_ptr<Channel> channel = ChannelWin::Create(name, role);
  std::lock_guard<std::mutex> guard(lock_);
  sequence_ += 1;
  // The third channel with a draw of 417 gets id 3417. The sequence part makes ids rise in
  // creation order, which is also the map's order.
  i32 newId = sequence_ * 1000 + static_cast<i32>(random_() % 1000);
  *id = newId;
  return channels_.emplace(newId, std::move(channel)).second;
}

std::shared_ptr<Channel> IpcChannelRegistry::GetChannel(i32 id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second;
}

bool IpcChannelRegistry::RemoveChannel(i32 id) {
  std::lock_guard<std::mutex> guard(lock_);
  return channels_.erase(id) > 0;
}

std::shared_ptr<IPCReactor> IpcChannelRegistry::RegisterReactor(i32 id) {
  std::shared_ptr<IPCReactor> reactor;
  try {
    reactor = std::make_shared<IPCReactor>(id);
    std::lock_guard<std::mutex> guard(lock_);
    reactors_[id].push_back(reactor);
  } catch (const std::bad_alloc& e) {
    IpcLogCaught("IpcChannelRegistry::RegisterReactor", e.what());
    return nullptr;
  }
  return reactor;
}

std::shared_ptr<IPCReactor> IpcChannelRegistry::FindReactor(i32 id, const void* handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto list = reactors_.find(id);
  if (list == reactors_.end()) return nullptr;
  for (const auto& reactor : list->second) {
    // Only the address is compared; the handle is never dereferenced, so an unknown pointer just
    // yields null.
    if (reactor.get() == handle) return reactor;
  }
  return nullptr;
}

void IpcChannelRegistry::UnregisterReactor(i32 id, const IPCReactor* reactor) {
  std::lock_guard<std::mutex> guard(lock_);
  auto list = reactors_.find(id);
  if (list == reactors_.end()) return;
  for (auto it = list->second.begin(); it != list->second.end(); ++it) {
    if (it->get() == reactor) {
      list->second.erase(it);
      return;
    }
  }
}

void IpcChannelRegistry::DestroyAllChannels() {
  std::vector<std::shared_ptr<Channel>> snapshot;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : channels_) snapshot.push_back(entry.second);
  }
  for (const auto& channel : snapshot) channel->Destroy();
}

void IpcChannelRegistry::Clear() {
  // Filled by the swap and released after the guard's scope ends, so the destructors of channels
  // and listeners do not run under lock_.
  std::map<i32, std::shared_ptr<Channel>> channels;
  std::map<i32, std::list<std::shared_ptr<IPCReactor>>> reactors;
  {
    std::lock_guard<std::mutex> guard(lock_);
    channels.swap(channels_);
    reactors.swap(reactors_);
  }
}

}  // namespace zel::ipc
