#include "core/common/MessageSink.h"

#include <atomic>

#include "foundation/Log.h"

namespace zel {
namespace {

const MessageSink kInertSink = {};
std::atomic<const MessageSink*> gMessageSink{&kInertSink};

}  // namespace

const MessageSink* SetMessageSink(const MessageSink* sink) {
  return gMessageSink.exchange(sink ? sink : &kInertSink);
}

bool SinkProcessMessage(const std::string& name, const std::string& text, std::string& reply) {
  const MessageSink* sink = gMessageSink.load();
  if (!sink->processMessage) {
    ZEL_LOG(kLogError, "SinkProcessMessage: no message handler for %s", name.c_str());
    return false;
  }
  return sink->processMessage(name, text, reply);
}

bool SinkSdkAnalyticsProduct(const std::string& sessionId, JsonValue& out) {
  const MessageSink* sink = gMessageSink.load();
  return sink->sdkAnalyticsProduct ? sink->sdkAnalyticsProduct(sessionId, out) : false;
}

void SinkFireEvent(const char* eventName, const JsonValue& data) {
  const MessageSink* sink = gMessageSink.load();
  if (!sink->fireEvent) {
    ZEL_LOG(kLogError, "SinkFireEvent: no message handler for %s", eventName ? eventName : "");
    return;
  }
  sink->fireEvent(eventName, data);
}

}  // namespace zel
