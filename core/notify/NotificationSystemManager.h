#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/CallbackHolder.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// The registry of notification callbacks by full notification name. A callback is called with
// a pointer to a NotificationRecord. A callback is pinned while it runs: unregistering or
// replacing it waits until a dispatch under way has returned (except on the dispatching thread
// itself), and no dispatch starts on it afterwards.
class NotificationSystemManager : public Singleton {
 public:
  // Installs PostNotification as the window transport's receiver.
  NotificationSystemManager();
  ~NotificationSystemManager() override;

  static NotificationSystemManager* GetInstance(int mode);

  // Stores the callback under the name, replacing an earlier entry, then makes sure the window
  // thread runs; an unset callback removes the name. 2 for an empty name, else 0.
  int Register(const std::string& name, CallbackHolder callback);
  // Removes the name; the window thread keeps running. 2 for an empty name, else 0.
  int Unregister(const std::string& name);
  // Calls the name's callback: 2 for a null or empty name, 0 when a callback was called, 1 when
  // the name has none.
  int Notify(const char* name, const u8* payload, u32 length, u32 senderPid = 0);

  bool HasCallback(const std::string& name);

 private:
  struct Entry {
    CallbackHolder callback;
    // Held while the callback runs and while the entry is retired.
    RecursiveMutex callLock;
    bool live = true;  // under callLock
  };

  // Waits for a dispatch under way on the entry and ends its life.
  static void Retire(const std::shared_ptr<Entry>& entry);

  std::map<std::string, std::shared_ptr<Entry>> callbacks_;
  RecursiveMutex lock_;
};

// The same operations on the instance: Register and Unregister get or create it.
int RegisterNotification(const char* name, CallbackHolder callback);
int UnregisterNotification(const char* name);
// Notify on the existing instance only; 1 when there is none.
int PostNotification(const char* name, const u8* payload, u32 length, u32 senderPid = 0);

}  // namespace zel
