#pragma once

#include <new>
#include <string>

#include "foundation/Types.h"

namespace zel {

// Base of every long-lived manager. Created on first use through the registry
// (SingletonManager), found again by name, and deleted by the registry alone.
class Singleton {
 public:
  Singleton() = default;
  virtual ~Singleton() = default;
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // Called by the registry right before it deletes the object: the place to stop work.
  virtual void OnRelease() {}

  u32 GetNumber() const { return number_; }
  const std::string& GetName() const { return name_; }
  // A null name is ignored.
  void SetName(const char* name);
  void SetRegistrationNumber(u32 number) { number_ = number; }

 private:
  std::string name_;
  u32 number_ = 0;
};

// A class's creator: operation 0 with an empty slot constructs the object into the slot;
// every operation returns what the slot then holds.
using SingletonCreator = Singleton* (*)(Singleton** slot, int operation);

enum SingletonMode : int {
  kSingletonGetOrCreate = 0,
  kSingletonGetOnly = 1,
  kSingletonRelease = 2,
};

template <typename T>
Singleton* CreateSingleton(Singleton** slot, int operation) {
  // Allocation failure is the one way a creator yields nothing.
  if (operation == 0 && *slot == nullptr) *slot = new (std::nothrow) T();
  return *slot;
}

}  // namespace zel
