#include "core/siblings/MessageSender.h"

#include "foundation/Log.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {
constexpr const char* kReturnCode = "_returnCode";
}  // namespace

void MessageSender::SetEntryPoints(ProcessMessageFn process, FreeMessageFn free) {
  freeMessage_.store(free, std::memory_order_release);
  processMessage_.store(process, std::memory_order_release);
}

bool MessageSender::CallProcessMessage(const std::string& name, const std::string& data, std::string& reply) {
  reply.clear();
  ProcessMessageFn process = processMessage_.load(std::memory_order_acquire);
  if (!process) return false;
  FreeMessageFn free = freeMessage_.load(std::memory_order_acquire);
  ZEL_LOG(kLogDev, "CallProcessMessage: %s, data: %s", name.c_str(), data.c_str());
  const char* answer = process(name.c_str(), data.c_str());
  if (answer) reply = answer;
  ZEL_LOG(kLogDev, "CallProcessMessage: %s, result: %s", name.c_str(), reply.c_str());
  if (free) free(answer);
  return true;
}

int MessageSender::SendMessage(const std::string& name, const JsonValue& input, JsonValue& output) {
  std::string reply;
  if (!CallProcessMessage(name, input.ToText().ToString(), reply)) return kSiblingNotLoaded;
  // A reply that is not JSON leaves a null output, as an empty one does.
  if (!output.Parse(reply)) output.Reset();
  const JsonValue& code = output.GetMember(kReturnCode);
  return output.HasMember(kReturnCode) ? code.AsInt() : kSiblingNoReturnCode;
}

}  // namespace zel
