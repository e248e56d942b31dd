#pragma once

#include <map>
#include <string>

#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/SingletonNames.h"
#include "foundation/Types.h"

namespace zel {

// The registry of named singletons. It owns every instance: callers hold plain pointers
// that stay valid until the singleton is released. Lock order: the global manager mutex
// (creating or deleting the registry only), the registry lock (map and busy counts, held
// briefly), an entry lock (held while an instance is constructed or destroyed). No registry
// lock is held while a constructor, OnRelease or a destructor runs.
class SingletonManager : public Singleton {
 public:
  SingletonManager() = default;
  ~SingletonManager() override;

  // The one entry point behind every accessor. Mode 0 gets or creates (creating the registry
  // first when needed), 1 only gets, 2 releases and returns null. Modes 1 and 2 do nothing
  // when the registry does not exist.
  static Singleton* GetSingleton(SingletonCreator creator, int mode, const char* name, u32 number);

  // 0: the registry, created when missing; 1: the registry or null, without locking;
  // 2: releases every singleton, deletes the registry and returns null.
  static SingletonManager* GetManager(int operation);

  // Process-exit hook: deletes the registry and closes the global mutex, once.
  static void AtExit();
  // At process exit, when a killed thread may hold a lock of a singleton: the registry and
  // every singleton are left as they are (the process's end frees them), so that neither the
  // exit hook nor anything else waits for such a lock. Takes no lock itself.
  static void AbandonAtExit();

  Singleton* Access(SingletonCreator creator, int mode, const char* name, u32 number);
  Singleton* Create(SingletonCreator creator, const char* name, u32 number);
  // A null instance, or one no entry holds, does nothing.
  void Release(Singleton* instance, bool force);
  // Releases every registered singleton, forced, largest registration number first; equal
  // numbers in name order.
  void ReleaseAll();

  void OnRelease() override { ReleaseAll(); }

  // Runs inside every release right after the instance is gone, with the entry lock still
  // held; lets a test put a concurrent create exactly there. Null removes it. Returns the hook
  // installed before.
  using ReleaseHook = void (*)();
  static ReleaseHook SetReleaseHookForTesting(ReleaseHook hook);

 private:
  struct Entry {
    Singleton* instance = nullptr;
    SingletonCreator creator = nullptr;
    RecursiveMutex* lock = nullptr;
    i32 busy = 0;
  };

  void ReleaseEntry(Entry* entry, bool force);

  std::map<std::string, Entry*> entries_;
  RecursiveMutex registryLock_;
};

// The body of a class's GetInstance: the registry's pointer cast back to the whole object
// (null stays null, also for a class whose Singleton part is not its first base).
template <typename T>
T* GetSingletonInstance(int mode, const char* name, u32 number) {
  Singleton* instance =
      SingletonManager::GetSingleton(&CreateSingleton<T>, mode, name, number);
  return instance ? static_cast<T*>(instance) : nullptr;
}

// As above under the name and number of SingletonNames.h.
template <typename T>
T* GetSingletonInstance(int mode, const SingletonName& id) {
  return GetSingletonInstance<T>(mode, id.name, id.number);
}

}  // namespace zel
