#include "foundation/SingletonManager.h"

#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "foundation/ScopedLock.h"

namespace zel {

namespace {

std::atomic<SingletonManager*> g_manager{nullptr};
std::atomic<bool> g_managerMutexClosed{false};
std::atomic<void (*)()> g_releaseHook{nullptr};

// Guards creating and deleting the registry. Never destroyed, so closing it in AtExit is
// the one and only close of its handle.
RecursiveMutex& ManagerMutex() {
  static RecursiveMutex* mutex = new RecursiveMutex();
  return *mutex;
}

struct RegisterAtExit {
  RegisterAtExit() {
    ManagerMutex();
    std::atexit(&SingletonManager::AtExit);
  }
};
const RegisterAtExit g_registerAtExit;

}  // namespace

SingletonManager::~SingletonManager() {
  // Objects re-created by an OnRelease during the last pass stay alive: their users may
  // still hold them. Only the bookkeeping goes.
  for (auto& element : entries_) {
    delete element.second->lock;
    delete element.second;
  }
  entries_.clear();
}

Singleton* SingletonManager::GetSingleton(SingletonCreator creator, int mode, const char* name,
                                          u32 number) {
  SingletonManager* manager = GetManager(mode == kSingletonGetOrCreate ? 0 : 1);
  if (!manager) return nullptr;
  Singleton* instance = manager->Access(creator, mode, name, number);
  return mode == kSingletonRelease ? nullptr : instance;
}

SingletonManager* SingletonManager::GetManager(int operation) {
  SingletonManager* manager = g_manager.load(std::memory_order_acquire);
  if (operation == 0) {
    if (manager) return manager;
    ScopedLock lock(&ManagerMutex());
    manager = g_manager.load(std::memory_order_acquire);
    if (!manager) {
      manager = new (std::nothrow) SingletonManager();
      g_manager.store(manager, std::memory_order_release);
    }
    return manager;
  }
  if (operation == 1) return manager;
  if (operation == 2 && manager) {
    ScopedLock lock(&ManagerMutex());
    manager = g_manager.load(std::memory_order_acquire);
    if (!manager) return nullptr;
    // The registry stays reachable while the singletons are released: their OnRelease and
    // destructors may still use singletons that go later.
    manager->OnRelease();
    g_manager.store(nullptr, std::memory_order_release);
    delete manager;
  }
  return nullptr;
}

SingletonManager::ReleaseHook SingletonManager::SetReleaseHookForTesting(ReleaseHook hook) {
  return g_releaseHook.exchange(hook);
}

void SingletonManager::AbandonAtExit() { g_manager.store(nullptr, std::memory_order_release); }

void SingletonManager::AtExit() {
  GetManager(2);
  if (!g_managerMutexClosed.exchange(true)) ManagerMutex().Close();
}

Singleton* SingletonManager::Access(SingletonCreator creator, int mode, const char* name,
                                    u32 number) {
  const std::string key = name ? name : "";
  Singleton* instance = nullptr;
  {
    ScopedLock lock(&registryLock_);
    auto it = entries_.find(key);
    if (it != entries_.end()) instance = it->second->instance;
  }
  if (mode == kSingletonGetOrCreate) return instance ? instance : Create(creator, name, number);
  if (mode == kSingletonRelease) {
    if (instance) Release(instance, false);
    return nullptr;
  }
  return instance;
}

Singleton* SingletonManager::Create(SingletonCreator creator, const char* name, u32 number) {
  if (!creator) return nullptr;
  const std::string key = name ? name : "";
  ScopedLock lock(&registryLock_);
  Entry* entry = nullptr;
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    entry = found->second;
    if (entry->instance) return entry->instance;
  } else {
    entry = new Entry();
    entries_.emplace(key, entry);
  }
  if (!entry->lock) entry->lock = new RecursiveMutex();
  ++entry->busy;

  // The busy count keeps the entry (and its lock) alive until this call is done with it,
  // also when the creator throws.
  struct BusyGuard {
    SingletonManager* self;
    Entry* entry;
    ~BusyGuard() {
      ScopedLock lock(&self->registryLock_);
      --entry->busy;
    }
  } busyGuard{this, entry};

  lock.Unlock();
  lock.Lock(entry->lock);
  Singleton* instance = nullptr;
  {
    ScopedLock registry(&registryLock_);
    instance = entry->instance;
  }
  if (!instance) {
    Singleton* made = nullptr;
    made = creator(&made, 0);
    if (made) {
      made->SetName(key.c_str());
      made->SetRegistrationNumber(number);
    }
    ScopedLock registry(&registryLock_);
    entry->instance = made;
    if (made) entry->creator = creator;
    instance = made;
  }
  lock.Unlock();
  return instance;
}

void SingletonManager::Release(Singleton* instance, bool force) {
  if (!instance) return;
  Entry* entry = nullptr;
  {
    ScopedLock lock(&registryLock_);
    for (auto& element : entries_) {
      if (element.second->instance == instance) {
        entry = element.second;
        break;
      }
    }
    if (!entry) return;
    ++entry->busy;
  }
  ReleaseEntry(entry, force);
}

void SingletonManager::ReleaseEntry(Entry* entry, bool force) {
  {
    ScopedLock lock(&registryLock_);
    if (entry->busy >= 2 && !force) {
      // Another thread creates or releases this entry right now: the object stays.
      --entry->busy;
      return;
    }
  }

  // Whatever happens below (an OnRelease may throw), the busy count comes down and the entry
  // goes once nobody else uses it. A forced release must not free an entry another thread
  // still waits on in Create, nor one that such a thread has filled again meanwhile.
  struct EntryRetirer {
    SingletonManager* self;
    Entry* entry;
    ~EntryRetirer() {
      ScopedLock lock(&self->registryLock_);
      --entry->busy;
      if (entry->busy >= 1 || entry->instance) return;
      for (auto it = self->entries_.begin(); it != self->entries_.end(); ++it) {
        if (it->second == entry) {
          self->entries_.erase(it);
          break;
        }
      }
      delete entry->lock;
      delete entry;
    }
  } retirer{this, entry};

  ScopedLock entryLock(entry->lock);
  Singleton* instance = nullptr;
  SingletonCreator creator = nullptr;
  {
    ScopedLock registry(&registryLock_);
    instance = entry->instance;
    creator = entry->creator;
  }
  if (!instance) return;
  if (creator) {
    Singleton* slot = instance;
    instance = creator(&slot, 2);
    ScopedLock registry(&registryLock_);
    entry->instance = instance;
  }
  if (instance) {
    instance->OnRelease();
    delete instance;
    ScopedLock registry(&registryLock_);
    entry->instance = nullptr;
  }
  if (auto hook = g_releaseHook.load()) hook();
}

void SingletonManager::ReleaseAll() {
  std::vector<std::pair<u32, Singleton*>> order;
  {
    ScopedLock lock(&registryLock_);
    for (auto& element : entries_) {
      Singleton* instance = element.second->instance;
      u32 number = instance ? instance->GetNumber() : 0;
      auto at = order.begin();
      while (at != order.end() && at->first >= number) ++at;
      order.insert(at, {number, instance});
    }
  }
  for (auto& item : order) Release(item.second, true);
}

}  // namespace zel
