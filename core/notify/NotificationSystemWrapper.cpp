#include "core/notify/NotificationSystemWrapper.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/notify/NotificationRecord.h"
#include "core/notify/NotificationSystemManager.h"
#include "core/notify/NotificationSystemManagerWin.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"

namespace zel {

namespace {
constexpr char kWhere[] = "NotificationSystemWrapper::HandleNotfication";
}  // namespace

NotificationSystemWrapper::~NotificationSystemWrapper() {
  std::set<std::string> names;
  {
    ScopedLock lock(lock_);
    names.swap(registered_);
  }
  // The manager holds this object as the context of each name: none may outlive it.
  NotificationSystemManager* manager = NotificationSystemManager::GetInstance(kSingletonGetOnly);
  if (manager) {
    for (const std::string& name : names) manager->Unregister(FullName(name));
  }
}

std::string NotificationSystemWrapper::FullName(const std::string& shortName) {
  return kNamePrefix + shortName;
}

std::string NotificationSystemWrapper::ShortName(const std::string& fullName) {
  const size_t prefix = std::strlen(kNamePrefix);
  if (fullName.compare(0, prefix, kNamePrefix) == 0) return fullName.substr(prefix);
  return fullName;
}

bool NotificationSystemWrapper::IsNestedDeeperThan(const char* text, size_t length, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

int NotificationSystemWrapper::RegisterHandler(const std::string& shortName,
                                               CallbackHolder handler) {
  if (shortName.empty()) return 2;
  const std::string fullName = FullName(shortName);
  const int result = RegisterNotification(
      fullName.c_str(), CallbackHolder::FromFunctionAndContext(&Dispatch, reinterpret_cast<u64>(this)));
  if (result != 0) return result;
  ScopedLock lock(lock_);
  registered_.insert(shortName);
  SetNamedCallback(handlers_, shortName, std::move(handler));
  return result;
}

int NotificationSystemWrapper::UnregisterHandler(const std::string& shortName) {
  if (shortName.empty()) return 0;
  // First out of the manager, which waits for a dispatch under way; this lock is not held
  // meanwhile, because that dispatch needs it.
  UnregisterNotification(FullName(shortName).c_str());
  ScopedLock lock(lock_);
  registered_.erase(shortName);
  handlers_.erase(shortName);
  return 0;
}

int NotificationSystemWrapper::Send(const std::string& shortName, const JsonValue& object) {
  if (shortName.empty()) return 2;
  JsonValue message = object;
  // Whatever it was, a member makes it an object.
  message["_pid"] = GetCurrentPid();
  const std::string text = message.ToText().ToString();
  const std::string fullName = FullName(shortName);
  return NotificationSystemManagerWin::SendNotification(
      fullName.c_str(), text.empty() ? nullptr : reinterpret_cast<const u8*>(text.data()),
      static_cast<u32>(text.size()));
}

bool NotificationSystemWrapper::IsAllowedReplyName(const std::string& shortName) {
  if (shortName.empty() || shortName.size() > kMaxReplyNameLength) return false;
  for (const char c : shortName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  ScopedLock lock(lock_);
  return registered_.count(ShortName(shortName)) == 0 && handlers_.count(shortName) == 0;
}

int NotificationSystemWrapper::HandleNotfication(const NotificationRecord& record) {
  if (!record.name || !*record.name) return -1;
  const std::string shortName = ShortName(record.name);
  NotificationHandlerData data;
  if (record.payload && record.length) {
    const char* text = reinterpret_cast<const char*>(record.payload);
    if (std::memchr(text, 0, record.length) != nullptr ||
        IsNestedDeeperThan(text, record.length, kMaxNesting)) {
      ZEL_LOG(kLogWarn, "%s %s: payload refused (%u bytes)", kWhere, shortName.c_str(),
              record.length);
      return -1;
    }
    data.input.Parse(std::string(text, record.length));
  }
  // The sender's claim must match the window system's word on the sending window.
  const JsonValue& claimed = data.input.GetMember("_pid");
  if (record.senderPid == 0 || claimed != JsonValue(record.senderPid)) {
    ZEL_LOG(kLogWarn, "%s %s: refused, \"_pid\" is not the sending process %u", kWhere,
            shortName.c_str(), record.senderPid);
    return -1;
  }
  data.input["_name"] = shortName;

  int code = -1;
  bool handled = false;
  {
    ScopedLock lock(lock_);
    auto found = handlers_.find(shortName);
    if (found != handlers_.end()) {
      handled = true;
      // A copy: the handler may unregister itself while it runs.
      const CallbackHolder handler = found->second;
      code = RunGuardedOr(kWhere, -1, [&] { return handler.Invoke(&data); });
    }
  }
  if (!handled) {
    ZEL_LOG(kLogWarn, "NotificationSystemWrapper::HandleNotfication %s\r\nNo handler found",
            data.input.ToText().CStr());
    return -1;
  }

  const std::string replyName = data.input.GetMember("_reply").AsString();
  if (code < 0 || replyName.empty()) return code;
  if (!IsAllowedReplyName(replyName)) {
    ZEL_LOG(kLogWarn, "%s %s: no reply under \"%s\"", kWhere, shortName.c_str(), replyName.c_str());
    return code;
  }
  JsonValue reply = data.output;
  reply["_returnCode"] = code;
  Send(replyName, reply);
  return code;
}

int NotificationSystemWrapper::Dispatch(u64 record, u64 context) {
  auto* self = reinterpret_cast<NotificationSystemWrapper*>(context);
  const auto* notification = reinterpret_cast<const NotificationRecord*>(record);
  if (!self || !notification) return -1;
  return RunGuardedOr("NotificationSystemWrapper::Dispatch", -1,
                      [&] { return self->HandleNotfication(*notification); });
}

}  // namespace zel
