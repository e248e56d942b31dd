#include "core/notify/NotificationSystemManager.h"

#include <utility>
#include <vector>

#include "core/notify/NotificationRecord.h"
#include "core/notify/NotificationSystemManagerWin.h"
#include "foundation/Guard.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"

namespace zel {

NotificationSystemManager* NotificationSystemManager::GetInstance(int mode) {
  return GetSingletonInstance<NotificationSystemManager>(mode, kNotificationManagerSingleton);
}

NotificationSystemManager::NotificationSystemManager() { SetNotificationReceiver(&PostNotification); }

NotificationSystemManager::~NotificationSystemManager() {
  std::map<std::string, std::shared_ptr<Entry>> entries;
  {
    ScopedLock lock(lock_);
    entries.swap(callbacks_);
  }
  for (auto& element : entries) Retire(element.second);
}

void NotificationSystemManager::Retire(const std::shared_ptr<Entry>& entry) {
  if (!entry) return;
  ScopedLock call(entry->callLock);
  entry->live = false;
}

int NotificationSystemManager::Register(const std::string& name, CallbackHolder callback) {
  if (name.empty()) return 2;
  std::shared_ptr<Entry> replaced;
  bool any = false;
  {
    ScopedLock lock(lock_);
    auto found = callbacks_.find(name);
    if (found != callbacks_.end()) {
      replaced = std::move(found->second);
      callbacks_.erase(found);
    }
    if (callback.IsSet()) {
      auto entry = std::make_shared<Entry>();
      entry->callback = std::move(callback);
      callbacks_.emplace(name, std::move(entry));
    }
    any = !callbacks_.empty();
  }
  Retire(replaced);
  // Outside the lock: starting the window thread waits for it.
  if (any) NotificationSystemManagerWin::Enable(true);
  return 0;
}

int NotificationSystemManager::Unregister(const std::string& name) {
  if (name.empty()) return 2;
  std::shared_ptr<Entry> removed;
  {
    ScopedLock lock(lock_);
    auto found = callbacks_.find(name);
    if (found == callbacks_.end()) return 0;
    removed = std::move(found->second);
    callbacks_.erase(found);
  }
  Retire(removed);
  return 0;
}

bool NotificationSystemManager::HasCallback(const std::string& name) {
  ScopedLock lock(lock_);
  return callbacks_.count(name) != 0;
}

int NotificationSystemManager::Notify(const char* name, const u8* payload, u32 length,
                                      u32 senderPid) {
  if (!name || !*name) return 2;
  std::shared_ptr<Entry> entry;
  {
    ScopedLock lock(lock_);
    auto found = callbacks_.find(name);
    if (found == callbacks_.end()) return 1;
    entry = found->second;
  }
  ScopedLock call(entry->callLock);
  if (!entry->live) return 1;  // unregistered while this call waited for the pin
  NotificationRecord record;
  record.name = name;
  record.payload = length ? payload : nullptr;
  record.length = payload ? length : 0;
  record.senderPid = senderPid;
  RunGuarded("NotificationSystemManager::Notify", [&] { entry->callback.Invoke(&record); });
  return 0;
}

int RegisterNotification(const char* name, CallbackHolder callback) {
  if (!name || !*name) return 2;
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  return manager ? manager->Register(name, std::move(callback)) : 1;
}

int UnregisterNotification(const char* name) {
  if (!name || !*name) return 2;
  NotificationSystemManager* manager =
      NotificationSystemManager::GetInstance(kSingletonGetOrCreate);
  return manager ? manager->Unregister(name) : 1;
}

int PostNotification(const char* name, const u8* payload, u32 length, u32 senderPid) {
  if (!name || !*name) return 2;
  NotificationSystemManager* manager = NotificationSystemManager::GetInstance(kSingletonGetOnly);
  return manager ? manager->Notify(name, payload, length, senderPid) : 1;
}

}  // namespace zel
