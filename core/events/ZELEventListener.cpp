#include "core/events/ZELEventListener.h"

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// No callback is registered for the event.
constexpr i32 kNoListener = kResultFiltered;

i32 InvalidNames() {
  ZEL_LOG(kLogError, "EventListener: Invalid event name or callback name.");
  return kResultInvalidArgs;
}

}  // namespace

i32 ZELEventListener::AddEventListener(const std::string& eventName, const std::string& callback,
                                       const JsonValue& data) {
  if (eventName.empty() || callback.empty()) return InvalidNames();
  ScopedLock guard(lock_);
  listeners_[eventName][callback] = data;
  ZEL_LOG(kLogDebug, "EventListener: Added event listener for event %s with callback %s. Event listener data: %s",
          eventName.c_str(), callback.c_str(), listeners_.ToText().CStr());
  return kResultOk;
}

i32 ZELEventListener::RemoveEventListener(const std::string& eventName, const std::string& callback) {
  if (eventName.empty() || callback.empty()) return InvalidNames();
  ScopedLock guard(lock_);
  if (!listeners_.GetMember(eventName).HasMember(callback)) return kResultOk;
  JsonValue& callbacks = listeners_[eventName];
  callbacks.RemoveMember(callback);
  if (callbacks.Size() == 0) listeners_.RemoveMember(eventName);
  ZEL_LOG(kLogDebug, "EventListener: Removed event listener for event %s with callback %s. Event listener data: %s",
          eventName.c_str(), callback.c_str(), listeners_.ToText().CStr());
  return kResultOk;
}

i32 ZELEventListener::DispatchEvent(const std::string& eventName, const JsonValue& params) {
  if (eventName.empty()) {
    ZEL_LOG(kLogError, "DispatchEvent: Invalid event name.");
    return kResultInvalidArgs;
  }
  JsonValue callbacks;
  {
    ScopedLock guard(lock_);
    callbacks = listeners_.GetMember(eventName);
  }
  if (callbacks.Size() == 0) {
    ZEL_LOG(kLogDebug, "DispatchEvent: No one registered for %s.", eventName.c_str());
    return kNoListener;
  }
  ZEL_LOG(kLogDebug, "DispatchEvent: Event name: %s, Callbacks: %s with param %s", eventName.c_str(),
          callbacks.ToText().CStr(), params.ToText().CStr());
  for (const DualString& callback : GetJsonKeySet(callbacks)) {
    JsonValue copy(params);
    copy["_orgData"] = callbacks.GetMember(callback);
    // One callback's failure does not keep the event from the others.
    RunGuarded("ZELEventListener::DispatchEvent", [&] { OnEvent(callback.ToString(), copy); });
  }
  ZEL_LOG(kLogDebug, "DispatchEvent: Event name: %s Done", eventName.c_str());
  return kResultOk;
}

}  // namespace zel
