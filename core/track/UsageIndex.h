#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/track/UsageKey.h"

namespace zel {

// From a recording's three names straight to what is kept for them, in one probe instead of a
// look-up per name. An open-addressing table with a power-of-two size, at most half full. The
// names it holds are views: whoever adds an entry keeps those names alive as long as it, and
// clears the index before they go. Finding allocates nothing; only adding may grow the table.
template <typename V>
class UsageIndex {
 public:
  // Null when the names are not indexed.
  V* Find(const UsageKey& key) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key.SameNames(key)) return &slot.value;
    }
  }

  // Adds (or replaces) the entry of the names.
  V& Add(const UsageKey& key, V value) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = SlotFor(key);
    if (!slot.used) ++used_;
    slot.used = true;
    slot.key = key;
    slot.value = std::move(value);
    return slot.value;
  }

  // Keeps the table's size.
  void Clear() {
    for (Slot& slot : slots_) slot = Slot();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kInitialSlots = 64;

  struct Slot {
    UsageKey key;
    V value{};
    bool used = false;
  };

  // The entry's slot, or the empty slot where it belongs.
  Slot& SlotFor(const UsageKey& key) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key.hash & mask;
    while (slots_[i].used && !slots_[i].key.SameNames(key)) i = (i + 1) & mask;
    return slots_[i];
  }

  void Grow() {
    std::vector<Slot> entries(slots_.empty() ? kInitialSlots : slots_.size() * 2);
    entries.swap(slots_);  // slots_ is the bigger table now, entries what it held
    used_ = 0;
    for (Slot& slot : entries) {
      if (slot.used) Add(slot.key, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace zel
