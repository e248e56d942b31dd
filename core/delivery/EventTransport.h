#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// One way an event leaves the library. The save road (EventManager::save) tries the pipe to
// the client service, then the event file; neither transport knows the other.
class EventTransport {
 public:
  virtual ~EventTransport() = default;
  // text is the event as prepared for sending. 0 when the transport took the event, else the
  // transport's own code for why not.
  virtual i32 Deliver(JsonValue& event, const std::string& text) = 0;
};

}  // namespace zel
