#include "core/delivery/ZelIPCWrapperCallbacks.h"

#include <cstring>

#include "core/delivery/IpcChannelEvents.h"
#include "core/delivery/ZelIPCWrapperManager.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"

namespace zel {

namespace {

// Get only: a callback that comes while the library finalizes must not bring the manager
// back. The route is valid while the channel's callbacks are registered (its removal comes
// after they are unregistered, or it is never freed); the use keeps the channel object.
IpcChannelRoute* RouteOf(std::int32_t id) {
  ZelIPCWrapperManager* manager = ZelIPCWrapperManager::GetInstance(kSingletonGetOnly);
  return manager ? manager->FindRoute(id) : nullptr;
}

}  // namespace

i32 IpcLogLevelFromWord(const char* level) {
  if (!level) return kLogDebug;
  static const struct {
    const char* word;
    i32 level;
  } kWords[] = {{"Trace", kLogDev}, {"Debug", kLogDebug}, {"Info", kLogInfo},
                {"Warn", kLogWarn},  {"Error", kLogError}, {"Fatal", kLogFatal}};
  for (const auto& entry : kWords) {
    if (std::strcmp(entry.word, level) == 0) return entry.level;
  }
  return kLogDebug;
}

void ZelIPCWrapper_OnConnect(std::int32_t id) {
  RunGuarded("ZelIPCWrapper_OnConnect", [&] {
    ZEL_LOG(kLogDebug, "ZelIPCWrapper_OnConnect - %d", static_cast<int>(id));
    IpcChannelUse use(RouteOf(id));
    IpcChannelEvents* channel = use.channel();
    if (!channel) {
      ZEL_LOG(kLogWarn, "ZelIPCWrapper_OnConnect - no channel obj found");
      return;
    }
    channel->HandleConnected();
  });
}

void ZelIPCWrapper_OnDisconnect(std::int32_t id) {
  RunGuarded("ZelIPCWrapper_OnDisconnect", [&] {
    ZEL_LOG(kLogDebug, "ZelIPCWrapper_OnDisconnect - %d", static_cast<int>(id));
    IpcChannelUse use(RouteOf(id));
    IpcChannelEvents* channel = use.channel();
    if (!channel) {
      ZEL_LOG(kLogWarn, "ZelIPCWrapper_OnDisconnect - no channel obj found");
      return;
    }
    channel->HandleDisconnected();
  });
}

void ZelIPCWrapper_OnNewMessage(const char* text, const char** reply, std::int32_t id) {
  RunGuarded("ZelIPCWrapper_OnNewMessage", [&] {
    ZEL_LOG(kLogDev, "ZelIPCWrapper_OnNewMessage - %d, %s", static_cast<int>(id),
            text ? text : "NULL");
    IpcChannelUse use(RouteOf(id));
    IpcChannelEvents* channel = use.channel();
    if (!channel) {
      ZEL_LOG(kLogWarn, "ZelIPCWrapper_OnNewMessage - no channel obj found");
    } else {
      channel->HandleMessage(text, id);
    }
    ZEL_LOG(kLogDev, "ZelIPCWrapper_OnNewMessage reply - %s",
            reply && *reply ? *reply : "NULL");
  });
}

void ZelIPCWrapper_OnLog(const char* level, const char* message) {
  RunGuarded("ZelIPCWrapper_OnLog", [&] {
    ZEL_LOG(IpcLogLevelFromWord(level), "Log from IPC Client: %s", message ? message : "");
  });
}

}  // namespace zel
