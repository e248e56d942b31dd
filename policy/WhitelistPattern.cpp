/*
 * Classifies pattern texts and tests values against them. A test takes off a leading "!", tries
 * the rest as ".*", as a regular expression and as plain text, and applies the negation last.
 */
#include "policy/WhitelistPattern.h"

#include <memory>

#include "policy/RegexMatcherCache.h"

namespace zel {

bool HasRegexCharacters(const std::string& text) {
  return text.find_first_of("*+|()[]") != std::string::npos;
}

int AnalysePattern(const std::string& text, std::string* stripped) {
  if (stripped) *stripped = text;
  // Regex characters win over the leading signs: "!a*" gives kPatternRegex alone, and stripped
  // keeps the "!".
  if (HasRegexCharacters(text)) return kPatternRegex;
  int flags = 0;
  size_t at = 0;
  if (!text.empty() && text[0] == '!') {
    flags |= kPatternNegated;
    at = 1;
  }
  if (at < text.size() && text[at] == '$') {
    flags |= kPatternReference;
    ++at;
  }
  if (stripped && at > 0) *stripped = text.substr(at);
  return flags;
}

bool StripNegation(std::string& pattern) {
  if (pattern.empty() || pattern[0] != '!') return false;
  pattern.erase(0, 1);
  return true;
}

std::string ToMatchText(const JsonValue& value) {
  if (value.Size() > 0) return std::string();
  std::string text = value.AsString();
  // An empty string falls through to its JSON text, two quotes, which keeps it apart from the
  // empty result for an object with content.
  if (!text.empty()) return text;
  DualString json = value.ToText();
  return json.IsNull() ? std::string("null") : json.ToString();
}

bool MatchPattern(const std::string& pattern, const std::string& text, RegexMatcherCache* cache) {
  // An empty pattern matches nothing, not even an empty text, while "!" alone goes on and matches
  // every text that is not empty.
  if (pattern.empty()) return false;
  std::string rest = pattern;
  bool negated = StripNegation(rest);
  bool matched;
  if (rest == ".*") {
    matched = true;
  } else {
    matched = false;
    if (HasRegexCharacters(rest)) {
      if (cache) {
        matched = cache->Matches(rest, text);
      } else {
        std::unique_ptr<StdStringMatcherRegExS> matcher =
            RegexMatcherCache::CreateRegexMatcher(rest);
        matched = matcher && matcher->Compare(text) == 0;
      }
    }
    // A regular expression that did not match, or did not compile, may still equal the text.
    if (!matched) matched = rest == text;
  }
  return negated ? !matched : matched;
}

}  // namespace zel
