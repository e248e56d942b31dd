#pragma once

#include <cstdint>

#include "ipc/IpcCallbacks.h"

// The flat interface of the IPC library: channels addressed by an integer id, three plain
// callbacks per listener, plain texts. Internal to the SDK; not exported from the DLL.

namespace zel::ipc {

// level is one of "Trace", "Debug", "Info", "Warn", "Error", "Fatal".
using IpcLogCallback = void (*)(const char* level, const char* message);

// role: 1 client, 0 server. The name may hold only [A-Za-z0-9_].
bool IpcCreateChannel(std::int32_t* id, const char* name, std::int32_t role);
bool IpcSetChannelFeature(bool on, std::int32_t id);
bool IpcSetTimeout(std::int32_t seconds, std::int32_t id);
void* IpcRegisterCallbacks(const IpcCallbacks* callbacks, std::int32_t id);
bool IpcConnect(std::int32_t id);
std::int32_t IpcPendingCount(std::int32_t id);
bool IpcSend(const char* text, std::int32_t id);
// Messages of the channel's connection known to be written, counted in the order they were
// sent: the first n sent are written, the rest may not be. 0: no such channel.
std::int64_t IpcWrittenCount(std::int32_t id);
// How long the channel's teardown waits for queued messages (per wait, two waits; at least
// 1 ms), for an owner that takes back what was not written. false: no such channel.
bool IpcSetDrainTimeout(std::int32_t milliseconds, std::int32_t id);
void IpcUnregisterCallbacks(void* handle, std::int32_t id);
bool IpcDestroyChannel(std::int32_t id);
void IpcSetLogCallback(IpcLogCallback callback);
void IpcShutdown();

}  // namespace zel::ipc
