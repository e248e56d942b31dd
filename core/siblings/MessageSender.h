#pragma once

#include <atomic>
#include <string>

#include "foundation/JsonValue.h"

// windows.h renames SendMessage to SendMessageW, which would rename the senders' operation in
// some sources and not in others. A source that has windows.h includes it first; the name is
// taken back here, and window code calls SendMessageW by that name. A windows.h that came later
// would rename only the later uses, which then name no member and fail to compile.
#ifdef SendMessage
#undef SendMessage
#endif

namespace zel {

// Passes named messages with a JSON object to a library that exports the SDK family's
// ProcessMessage and FreeMessage entry points, and reads the JSON reply.
class MessageSender {
 public:
  // The library's reply text stays its own and goes back through FreeMessage.
  using ProcessMessageFn = const char* (*)(const char* name, const char* data);
  using FreeMessageFn = void (*)(const char* reply);

  MessageSender() = default;
  virtual ~MessageSender() = default;
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;

  // The input's text goes to the library; output becomes the parsed reply (null when empty or
  // not JSON). 8 when not loaded; else the reply's "_returnCode", or 2 when it has none. Input
  // and output may be one object.
  virtual int SendMessage(const std::string& name, const JsonValue& input, JsonValue& output);
  // reply is cleared, then holds the library's reply ("" for none). False when not loaded.
  virtual bool CallProcessMessage(const std::string& name, const std::string& data, std::string& reply);

  bool IsLoaded() const { return processMessage_.load(std::memory_order_acquire) != nullptr; }

 protected:
  // Publishes the entry points; ProcessMessage last, since it is what marks the sender loaded.
  void SetEntryPoints(ProcessMessageFn process, FreeMessageFn free);

 private:
  std::atomic<ProcessMessageFn> processMessage_{nullptr};
  std::atomic<FreeMessageFn> freeMessage_{nullptr};
};

}  // namespace zel
