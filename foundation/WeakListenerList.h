#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zel {

// Listeners held weakly, in the order added: a listener's owner decides its life, and one that
// has gone is dropped at the next walk. ForEach calls a snapshot taken under the list's own
// lock, so a listener may add or remove listeners while it is called; an owner that wants its
// listeners called one walk at a time holds its own lock around ForEach.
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
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(std::move(listener));
  }

  // Removes the first entry of that listener; an expired one removes nothing.
  void Remove(const std::weak_ptr<Listener>& listener) {
    std::shared_ptr<Listener> target = listener.lock();
    if (!target) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->lock() == target) {
        entries_.erase(it);
        return;
      }
    }
  }

  // The live listeners, in order; expired entries are dropped on the way.
  Held Snapshot() {
    Held held;
    std::lock_guard<std::mutex> guard(lock_);
    held.reserve(entries_.size());
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (std::shared_ptr<Listener> listener = it->lock()) {
        held.push_back(std::move(listener));
        ++it;
      } else {
        it = entries_.erase(it);
      }
    }
    return held;
  }

  // Calls call(Listener&) for each live listener of a snapshot. Returns the snapshot, so that a
  // caller holding a lock can let go of the listeners (maybe their last references) after it.
  template <typename Call>
  Held ForEach(Call&& call) {
    Held held = Snapshot();
    for (const std::shared_ptr<Listener>& listener : held) call(*listener);
    return held;
  }

  bool IsEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.empty();
  }

 private:
  std::mutex lock_;
  std::vector<std::weak_ptr<Listener>> entries_;
};

}  // namespace zel
