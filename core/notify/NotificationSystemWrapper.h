#pragma once

#include <map>
#include <set>
#include <string>

#include "foundation/CallbackHolder.h"
#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"

namespace zel {

struct NotificationRecord;

// What a notification handler is called with: the notification's JSON object, and the object
// it may fill for the reply.
struct NotificationHandlerData {
  JsonValue input;
  JsonValue output;
};

// Notifications by short name, as the message handler uses them: names on the wire carry
// kNamePrefix, payloads are JSON objects, and a notification that asks for a reply ("_reply")
// is answered with the handler's output. A handler is a CallbackHolder called with a pointer to
// NotificationHandlerData that returns the result code.
//
// A notification is handed to its handler only when its "_pid" is the process that owns the
// window it came from; the payload is bounded in size (by the transport) and nesting.
class NotificationSystemWrapper {
 public:
  static constexpr const char* kNamePrefix = "com.Veridane.ZEL.";
  static constexpr int kMaxNesting = 32;
  static constexpr size_t kMaxReplyNameLength = 128;

  NotificationSystemWrapper() = default;
  // Unregisters every name it registered, waiting for a handler under way.
  ~NotificationSystemWrapper();
  NotificationSystemWrapper(const NotificationSystemWrapper&) = delete;
  NotificationSystemWrapper& operator=(const NotificationSystemWrapper&) = delete;

  // Registers the full name with the NotificationSystemManager (which starts the window
  // thread), then keeps the handler under the short name; an unset handler removes it. 2 for
  // an empty name, else the registration's result.
  int RegisterHandler(const std::string& shortName, CallbackHolder handler);
  // 0.
  int UnregisterHandler(const std::string& shortName);
  // Adds "_pid" to the object (an empty one when null) and broadcasts its text under the full
  // name. 2 for an empty name, else the broadcast's result.
  int Send(const std::string& shortName, const JsonValue& object);
  // Runs the handler of the record's short name and sends the reply it asks for. The handler's
  // code; -1 when none ran.
  int HandleNotfication(const NotificationRecord& record);

  // The callback that the NotificationSystemManager stores: record and wrapper.
  static int Dispatch(u64 record, u64 context);

  // The full name of a short one, and the short name of a full one (unchanged without the
  // prefix).
  static std::string FullName(const std::string& shortName);
  static std::string ShortName(const std::string& fullName);
  // Whether a payload's JSON text nests arrays and objects deeper than maxDepth.
  static bool IsNestedDeeperThan(const char* text, size_t length, int maxDepth);

 private:
  // A reply goes out under a plain name that is none of the names handled here, so that no
  // peer can make this process send one of its own notifications.
  bool IsAllowedReplyName(const std::string& shortName);

  std::map<std::string, CallbackHolder> handlers_;
  std::set<std::string> registered_;  // short names registered with the manager
  RecursiveMutex lock_;
};

}  // namespace zel
