#pragma once

#include <cstdint>

namespace zel::ipc {

// The three plain callbacks of a listener of the flat interface (ipc/IpcInterface.h); the
// reactor below that interface calls them.
struct IpcCallbacks {
  void (*connected)(std::int32_t channelId);
  void (*disconnected)(std::int32_t channelId);
  // text is valid during the call only. A non-null *reply is copied at once when the call
  // returns (up to its first NUL) and sent back when not empty; it is never freed here.
  void (*message)(const char* text, const char** reply, std::int32_t channelId);
};

}  // namespace zel::ipc
