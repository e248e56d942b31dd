#pragma once

#include <cstdint>

#include "foundation/Types.h"

namespace zel {

// The plain callbacks this library gives the IPC library. Each finds the channel object of
// the id (ZelIPCWrapperManager) and runs under the library's guard; they never create or
// destroy a channel, since they run while the IPC library holds that channel's lock.
void ZelIPCWrapper_OnConnect(std::int32_t id);
void ZelIPCWrapper_OnDisconnect(std::int32_t id);
// reply is never filled: replies travel as messages of their own.
void ZelIPCWrapper_OnNewMessage(const char* text, const char** reply, std::int32_t id);
// Forwards the IPC library's log lines into the logger.
void ZelIPCWrapper_OnLog(const char* level, const char* message);

// The logger's level for an IPC level word: "Trace" 6, "Debug" 5, "Info" 4, "Warn" 3,
// "Error" 2, "Fatal" 1, compared exactly; null counts as "Debug", any other word is 5.
i32 IpcLogLevelFromWord(const char* level);

}  // namespace zel
