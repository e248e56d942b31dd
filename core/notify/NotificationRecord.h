#pragma once

#include "foundation/Types.h"

namespace zel {

// What a notification callback receives. Everything is borrowed for the duration of the call.
struct NotificationRecord {
  // The full name, zero-terminated UTF-8.
  const char* name = nullptr;
  // The payload bytes, not terminated; null when there are none.
  const u8* payload = nullptr;
  u32 length = 0;
  // The process that owns the window the notification came from, as the window system tells
  // it (0 when unknown, as for a notification made inside this process); the receiver compares
  // it with what the payload claims.
  u32 senderPid = 0;
};

}  // namespace zel
