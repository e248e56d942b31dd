#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "ipc/Channel.h"
#include "ipc/IPCReactor.h"

namespace zel::ipc {

// Owns every channel and every listener made through the flat interface, one per process.
class IpcChannelRegistry {
 public:
  // The registry, created on first use; callers hold the reference for their whole call.
  static std::shared_ptr<IpcChannelRegistry> GetInstance();
  // The registry if one exists, without creating it.
  static std::shared_ptr<IpcChannelRegistry> Existing();
  static void DeleteInstance();

  IpcChannelRegistry();

  // role 1 client, 0 server; false for another role or an unsafe name (id not written), or an
  // id already taken (id written).
  bool CreateChannel(i32* id, const std::string& name, i32 role);
  std::shared_ptr<Channel> GetChannel(i32 id);
  bool RemoveChannel(i32 id);
  std::shared_ptr<IPCReactor> RegisterReactor(i32 id);
  // The listener registered for the id at that address, if the registry holds it.
  std::shared_ptr<IPCReactor> FindReactor(i32 id, const void* handle);
  void UnregisterReactor(i32 id, const IPCReactor* reactor);
  // Destroys every channel in ascending id order, from a snapshot: no lock while destroying.
  void DestroyAllChannels();
  void Clear();

 private:
  std::map<i32, std::shared_ptr<Channel>> channels_;
  std::map<i32, std::list<std::shared_ptr<IPCReactor>>> reactors_;
  std::mutex lock_;
  i32 sequence_ = 0;
  std::minstd_rand random_;
};

}  // namespace zel::ipc
