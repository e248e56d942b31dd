#pragma once

#include <string>

#include "foundation/JsonValue.h"

namespace zel {

// What the rooms below the library ask of the message handler, which they never include. The
// library installs its table when the handler is made; a member left null, or no table, is
// inert (logged where a caller expected an answer).
struct MessageSink {
  // Handles a message as the handler does for a host's; false when no operation ran. Inert:
  // logged, false.
  bool (*processMessage)(const std::string& name, const std::string& text, std::string& reply);
  // The product of the session the SDK's own analytics keeps. Inert: false.
  bool (*sdkAnalyticsProduct)(const std::string& sessionId, JsonValue& out);
  // Hands a named event to the event listeners. Inert: logged, nothing.
  void (*fireEvent)(const char* eventName, const JsonValue& data);
};

// Installs a table that the caller keeps alive; null restores the inert one. Returns the table
// that was installed (the inert one's address when none was).
const MessageSink* SetMessageSink(const MessageSink* sink);

// Calls through the installed table.
bool SinkProcessMessage(const std::string& name, const std::string& text, std::string& reply);
bool SinkSdkAnalyticsProduct(const std::string& sessionId, JsonValue& out);
void SinkFireEvent(const char* eventName, const JsonValue& data);

}  // namespace zel
