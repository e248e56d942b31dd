#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zel {

// Listeners held weakly, in the order added: a listener's owner decides its life, and one that
// has gone is dropped at the next walk.
//
// Walks run one at a time, and Add and Remove wait for a walk under way, so a listener is never
// called once Remove has returned on another thread. A listener may add or remove listeners
// while it is called (the walk lock is recursive; the walk goes on over the snapshot it took).
template <typename Listener>
class WeakListenerList {
 public:
  using Held = std::vector<std::shared_ptr<Listener>>;

  WeakListenerList() = default;
  WeakListenerList(const WeakListenerList&) = delete;
  WeakListenerList& operator=(const WeakListenerList&) = delete;

  // An expired listener is not added.
  void Add(std::weak_ptr<Listener> listener) {
    if (listener.expired()) return;
    std::lock_guard<std::recursive_mutex> walk(walkLock_);
    entries_.push_back(std::move(listener));
  }

  // Removes the first entry of that listener; an expired one removes nothing.
  void Remove(const std::weak_ptr<Listener>& listener) {
    std::shared_ptr<Listener> target = listener.lock();
    if (!target) return;
    std::lock_guard<std::recursive_mutex> walk(walkLock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->lock() == target) {
        entries_.erase(it);
        return;
      }
    }
  }

  // Calls call(Listener&) for each live listener of a snapshot, expired entries dropped on the
  // way. Returns the snapshot so that the caller lets go of the listeners (maybe their last
  // references) only after the walk lock is released.
  template <typename Call>
  [[nodiscard]] Held ForEach(Call&& call) {
    std::lock_guard<std::recursive_mutex> walk(walkLock_);
    Held held;
    held.reserve(entries_.size());
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (std::shared_ptr<Listener> listener = it->lock()) {
        held.push_back(std::move(listener));
        ++it;
      } else {
        it = entries_.erase(it);
      }
    }
    for (const std::shared_ptr<Listener>& listener : held) call(*listener);
    return held;
  }

 private:
  std::recursive_mutex walkLock_;
  std::vector<std::weak_ptr<Listener>> entries_;
};

}  // namespace zel
