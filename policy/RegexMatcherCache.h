#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/StdStringMatcherRegExS.h"

namespace zel {

// Compiled white-list regular expressions by pattern text. A pattern that does not compile is
// remembered as such. Bounded: past kMaxEntries new patterns are compiled for the one match
// and not kept, so no input can grow the cache without end. No lock: the owner guards it.
class RegexMatcherCache {
 public:
  static constexpr size_t kMaxEntries = 512;

  // Whether pattern, as a whole-text case-insensitive regular expression, matches text. A
  // pattern that does not compile matches nothing.
  bool Matches(const std::string& pattern, const std::string& text);
  void Clear() { matchers_.clear(); }
  size_t Size() const { return matchers_.size(); }

  // The compiled pattern, or null when it does not compile.
  static std::unique_ptr<StdStringMatcherRegExS> CreateRegexMatcher(const std::string& pattern);

 private:
  std::map<std::string, std::unique_ptr<StdStringMatcherRegExS>> matchers_;
};

}  // namespace zel
