#pragma once

#include <atomic>

#include "core/delivery/IpcChannelEvents.h"
#include "foundation/Types.h"

namespace zel {

// The way from the IPC library's callbacks, which name a channel by its id, to one channel
// object. A callback holds a use while it calls the channel; a channel that goes cuts its
// route first and waits, bounded, for the uses in progress. A route whose channel went while
// the process was ending is never freed: a callback that comes later finds it cut.
class IpcChannelRoute {
 public:
  explicit IpcChannelRoute(IpcChannelEvents* channel) : channel_(channel) {}
  IpcChannelRoute(const IpcChannelRoute&) = delete;
  IpcChannelRoute& operator=(const IpcChannelRoute&) = delete;

  // The channel, with a use taken, or null (nothing taken) once the route is cut.
  IpcChannelEvents* Use();
  void Done() { uses_.fetch_sub(1); }

  // Cuts the route; true when no use is left in progress within boundMs. Takes no lock.
  bool Cut(i64 boundMs);

 private:
  std::atomic<IpcChannelEvents*> channel_;
  std::atomic<int> uses_{0};
};

// One callback's use of a route.
class IpcChannelUse {
 public:
  explicit IpcChannelUse(IpcChannelRoute* route)
      : route_(route), channel_(route ? route->Use() : nullptr) {}
  ~IpcChannelUse() {
    if (channel_) route_->Done();
  }
  IpcChannelUse(const IpcChannelUse&) = delete;
  IpcChannelUse& operator=(const IpcChannelUse&) = delete;
  IpcChannelEvents* channel() const { return channel_; }

 private:
  IpcChannelRoute* route_;
  IpcChannelEvents* channel_;
};

}  // namespace zel
