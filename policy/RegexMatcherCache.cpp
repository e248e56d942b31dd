#include "policy/RegexMatcherCache.h"

#include <regex>

namespace zel {

std::unique_ptr<StdStringMatcherRegExS> RegexMatcherCache::CreateRegexMatcher(
    const std::string& pattern) {
  auto matcher = std::make_unique<StdStringMatcherRegExS>();
  try {
    matcher->SetPattern(pattern.c_str());
  } catch (const std::regex_error&) {
    return nullptr;
  }
  return matcher;
}

bool RegexMatcherCache::Matches(const std::string& pattern, const std::string& text) {
  auto found = matchers_.find(pattern);
  if (found == matchers_.end()) {
    std::unique_ptr<StdStringMatcherRegExS> matcher = CreateRegexMatcher(pattern);
    if (matchers_.size() >= kMaxEntries) return matcher && matcher->Compare(text) == 0;
    found = matchers_.emplace(pattern, std::move(matcher)).first;
  }
  return found->second && found->second->Compare(text) == 0;
}

}  // namespace zel
