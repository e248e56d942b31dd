#pragma once

#include <map>

#include "core/delivery/IpcChannelEvents.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// Routes the IPC library's callbacks, which name a channel only by its id, to the channel
// objects of this library. The objects are borrowed: each removes its id before it goes.
class ZelIPCWrapperManager : public Singleton {
 public:
  ZelIPCWrapperManager() = default;
  ~ZelIPCWrapperManager() override = default;

  static ZelIPCWrapperManager* GetInstance(int mode = kSingletonGetOrCreate);

  // Maps the id to the channel; a null channel removes the id.
  void AddChannel(i32 id, IpcChannelEvents* channel);
  IpcChannelEvents* FindChannel(i32 id);

  // True the first time only: the caller then installs the IPC log callback.
  bool MarkLogCallbackInstalled();

  // The release hook: ends the IPC library's channels, unless the process is ending (its
  // threads are gone) or the library is detaching (no thread can end under the loader lock).
  void OnRelease() override { Shutdown(); }
  void Shutdown();

 private:
  RecursiveMutex lock_;
  std::map<i32, IpcChannelEvents*> channels_;  // borrowed
  bool logCallbackInstalled_ = false;
};

}  // namespace zel
