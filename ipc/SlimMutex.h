#pragma once

namespace zel::ipc {

// A plain (non-recursive) mutex on the platform's slim reader/writer lock, used exclusively.
// Meets the standard Lockable requirements, so std::lock_guard and std::unique_lock take it.
class SlimMutex {
 public:
  SlimMutex() = default;
  SlimMutex(const SlimMutex&) = delete;
  SlimMutex& operator=(const SlimMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class SlimCondition;
  void* native_ = nullptr;  // the platform's lock; all zero is its unlocked state
};

}  // namespace zel::ipc
