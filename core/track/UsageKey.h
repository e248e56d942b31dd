#pragma once

#include <cstddef>
#include <string_view>

#include "core/track/NameKey.h"

namespace zel {

// The names of one recording (session, module, event) and their joint hash, computed before
// any lock is taken.
struct UsageKey {
  std::string_view session;
  std::string_view module;
  std::string_view event;
  std::size_t hash = 0;

  UsageKey() = default;
  UsageKey(const NameKey& sessionName, const NameKey& moduleName, const NameKey& eventName)
      : session(sessionName.text),
        module(moduleName.text),
        event(eventName.text),
        hash(Combine(Combine(sessionName.hash, moduleName.hash), eventName.hash)) {}

  bool SameNames(const UsageKey& other) const {
    return hash == other.hash && NameKey::SameText(event, other.event) &&
           NameKey::SameText(module, other.module) && NameKey::SameText(session, other.session);
  }

 private:
  static std::size_t Combine(std::size_t seed, std::size_t hash) {
    return seed ^ (hash + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  }
};

}  // namespace zel
