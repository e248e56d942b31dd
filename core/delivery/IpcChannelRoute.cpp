#include "core/delivery/IpcChannelRoute.h"

#include "foundation/SystemHelpers.h"

namespace zel {

IpcChannelEvents* IpcChannelRoute::Use() {
  // Taken before the channel is read: a cut that comes after sees the use and waits for it.
  uses_.fetch_add(1);
  IpcChannelEvents* channel = channel_.load();
  if (!channel) uses_.fetch_sub(1);
  return channel;
}

bool IpcChannelRoute::Cut(i64 boundMs) {
  channel_.store(nullptr);
  const u64 start = GetTickCountMs();
  while (uses_.load() > 0) {
    if (static_cast<i64>(GetTickCountMs() - start) >= boundMs) return false;
    SleepMs(1);
  }
  return true;
}

}  // namespace zel
