#include "policy/RegexMatcherCache.h"

#include <regex>

#include "foundation/Guard.h"

namespace zel {
namespace {

// The standard library reads the number of a back-reference ("\12") or of a repetition
// ("{3,12}") into a long without a bound, and overflows on a long run of digits. No sensible
// pattern needs more than nine.
bool HasOverlongNumber(const std::string& pattern) {
  constexpr size_t kMaxDigits = 9;
  bool inBraces = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    bool counted = false;
    if (c == '\\') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\\') {
        ++i;  // an escaped backslash: the digits after it are plain text
        continue;
      }
      counted = true;
    } else if (c == '{') {
      inBraces = true;
      counted = true;
    } else if (c == '}') {
      inBraces = false;
    } else if (c == ',' && inBraces) {
      counted = true;
    }
    if (!counted) continue;
    size_t digits = 0;
    while (i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
      ++digits;
      ++i;
    }
    if (digits > kMaxDigits) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<StdStringMatcherRegExS> RegexMatcherCache::CreateRegexMatcher(
    const std::string& pattern) {
  if (HasOverlongNumber(pattern)) return nullptr;
  auto matcher = std::make_unique<StdStringMatcherRegExS>();
  try {
    matcher->SetPattern(pattern.c_str());
  } catch (const std::regex_error&) {
    LogCaughtException("RegexMatcherCache::CreateRegexMatcher");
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
