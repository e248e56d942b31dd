#pragma once

#include <map>

#include "core/delivery/IpcChannelEvents.h"
#include "core/delivery/IpcChannelRoute.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// Routes the IPC library's callbacks, which name a channel only by its id, to the channel
// objects of this library. The objects are borrowed: each removes its id before it goes.
class ZelIPCWrapperManager : public Singleton {
 public:
  ZelIPCWrapperManager() = default;
  // Frees the routes still mapped; the IPC library's threads have ended by then (Shutdown).
  ~ZelIPCWrapperManager() override;

  static ZelIPCWrapperManager* GetInstance(int mode = kSingletonGetOrCreate);

  // Maps the id to a new route to the channel and returns the route, owned by the manager
  // while mapped; a null channel removes the id (its route is then the caller's, see
  // RemoveChannel) and returns null.
  IpcChannelRoute* AddChannel(i32 id, IpcChannelEvents* channel);
  // Takes the id's route out of the map and hands it to the caller, or null.
  IpcChannelRoute* RemoveChannel(i32 id);
  // The id's route, valid while the id's callbacks are registered; null for an unknown id.
  IpcChannelRoute* FindRoute(i32 id);

  // True the first time only: the caller then installs the IPC log callback.
  bool MarkLogCallbackInstalled();

  // The release hook: ends the IPC library's channels, unless the process is ending (its
  // threads are gone) or the library is detaching (no thread can end under the loader lock).
  void OnRelease() override { Shutdown(); }
  void Shutdown();

 private:
  RecursiveMutex lock_;
  std::map<i32, IpcChannelRoute*> routes_;  // owned; the channels borrowed
  bool logCallbackInstalled_ = false;
};

}  // namespace zel
