#include "core/events/ZELEventListenerInterProcessMessage.h"

#include "core/siblings/MessageSenderRegistry.h"

namespace zel {

void ZELEventListenerInterProcessMessage::OnEvent(const std::string& callback, JsonValue& params) {
  SendToModule(callback, params);
}

}  // namespace zel
