/*
 * Routes each dispatched event to the module message that its callback name gives.
 */
#include "core/ZELEventListenerInterProcessMessage.h"

#include "core/MessageSenderRegistry.h"

namespace zel {

void ZELEventListenerInterProcessMessage::OnEvent(const std::string& callback, JsonValue& params) {
  SendToModule(callback, params);
}

}  // namespace zel
