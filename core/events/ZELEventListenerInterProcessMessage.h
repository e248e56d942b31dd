#pragma once

#include "core/events/ZELEventListener.h"

namespace zel {

// The message handler's listeners: a callback name is a module message ("module.message"), to
// which the event's parameters are routed; the module's reply is not used.
class ZELEventListenerInterProcessMessage : public ZELEventListener {
 public:
  void OnEvent(const std::string& callback, JsonValue& params) override;
};

}  // namespace zel
