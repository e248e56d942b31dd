#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"

namespace zel {

// The callbacks registered for the SDK's own events: event name -> callback name -> the
// registration's data. The lock guards only the table; callbacks run without it, so a
// callback may register or remove listeners.
class ZELEventListener {
 public:
  ZELEventListener() = default;
  virtual ~ZELEventListener() = default;
  ZELEventListener(const ZELEventListener&) = delete;
  ZELEventListener& operator=(const ZELEventListener&) = delete;

  // Delivers one event's parameters (with "_orgData") to one callback.
  virtual void OnEvent(const std::string& callback, JsonValue& params) = 0;

  // 0; 3 when a name is empty. A second registration of the pair replaces its data.
  i32 AddEventListener(const std::string& eventName, const std::string& callback, const JsonValue& data);
  // 0, also when nothing was registered; 3 when a name is empty.
  i32 RemoveEventListener(const std::string& eventName, const std::string& callback);
  // Each callback of the event, in byte order of the names, gets a copy of params with its own
  // registration data as "_orgData"; their results are ignored and params stays as it is.
  // 0; 3 for an empty event name; 9 when no one is registered.
  i32 DispatchEvent(const std::string& eventName, const JsonValue& params);

 private:
  RecursiveMutex lock_;
  JsonValue listeners_;
};

}  // namespace zel
