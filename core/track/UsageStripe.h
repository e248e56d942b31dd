#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/track/UsageIndex.h"
#include "core/track/UsageKey.h"
#include "core/track/UsageLock.h"
#include "foundation/Types.h"

namespace zel {

// Calls and durations of known events, counted apart by the host threads that map to this
// stripe, so that threads on different stripes never wait for each other. The track module
// adds them into its tables before every upload. An event gets its entry here after its first
// recording went through the tables; from then on its recordings allocate nothing.
class alignas(64) UsageStripe {
 public:
  // Aligned: the entries of different stripes must not share a cache line.
  struct alignas(64) Counts {
    std::string session;
    std::string module;
    std::string event;
    u32 count = 0;
    i64 duration = 0;
    bool touched = false;  // recorded since the last upload
  };

  // How many stripes a track module keeps.
  static constexpr std::size_t kStripes = 64;
  // The stripe of the calling thread, below kStripes.
  static std::size_t OfCurrentThread();

  UsageStripe() = default;
  UsageStripe(const UsageStripe&) = delete;
  UsageStripe& operator=(const UsageStripe&) = delete;

  // Under lock: the event's counts, null when it has no entry here.
  Counts* Find(const UsageKey& key) {
    Counts** counts = index_.Find(key);
    return counts ? *counts : nullptr;
  }
  // Under lock: the event's entry, made (with copies of the names) when missing.
  Counts& FindOrAdd(const UsageKey& key) {
    if (Counts* known = Find(key)) return *known;
    owned_.push_back(std::make_unique<Counts>());
    Counts& counts = *owned_.back();
    counts.session = std::string(key.session);
    counts.module = std::string(key.module);
    counts.event = std::string(key.event);
    UsageKey stored = key;
    stored.session = counts.session;
    stored.module = counts.module;
    stored.event = counts.event;
    index_.Add(stored, &counts);
    return counts;
  }
  // Under lock: f(const Counts&) for each entry recorded since the last call, which is then
  // reset. The entries stay.
  template <typename F>
  void TakeTouched(F&& f) {
    for (const std::unique_ptr<Counts>& counts : owned_) {
      if (!counts->touched) continue;
      f(*counts);
      counts->count = 0;
      counts->duration = 0;
      counts->touched = false;
    }
  }

  UsageLock lock;

 private:
  std::vector<std::unique_ptr<Counts>> owned_;
  UsageIndex<Counts*> index_;
};

}  // namespace zel
