#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/track/NameKey.h"

namespace zel {

// A hash table from names to values that is searched with a NameKey: finding an entry builds
// no std::string and hashes nothing. Each entry owns its name; the key the map holds views
// into that name, which lives on the heap and never moves.
template <typename V>
class NameTable {
 public:
  NameTable() = default;
  NameTable(NameTable&&) = default;
  NameTable& operator=(NameTable&&) = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // Null when the name is missing.
  V* Find(const NameKey& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second->value;
  }

  // The entry of the name, made with a value-initialized V when missing (added then tells).
  // name (optional) receives the entry's own copy of the name, which lives as long as it.
  V& FindOrAdd(const NameKey& key, bool* added = nullptr, std::string_view* name = nullptr) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      auto entry = std::make_unique<Entry>(key.text);
      NameKey stored;
      stored.text = entry->name;
      stored.hash = key.hash;
      it = entries_.emplace(stored, std::move(entry)).first;
      if (added) *added = true;
    } else if (added) {
      *added = false;
    }
    if (name) *name = it->second->name;
    return it->second->value;
  }

  bool Erase(const NameKey& key) { return entries_.erase(key) != 0; }
  bool Empty() const { return entries_.empty(); }

  // f(const std::string& name, V& value) for every entry, in the table's order.
  template <typename F>
  void ForEach(F&& f) {
    for (auto& item : entries_) f(item.second->name, item.second->value);
  }

 private:
  struct Entry {
    explicit Entry(std::string_view text) : name(text) {}
    std::string name;
    V value{};
  };
  struct KeyHash {
    std::size_t operator()(const NameKey& key) const noexcept { return key.hash; }
  };
  struct KeyEqual {
    bool operator()(const NameKey& a, const NameKey& b) const noexcept {
      return NameKey::SameText(a.text, b.text);
    }
  };

  std::unordered_map<NameKey, std::unique_ptr<Entry>, KeyHash, KeyEqual> entries_;
};

}  // namespace zel
