#pragma once

#include <string>

#include "foundation/JsonValue.h"

namespace zel {

class RegexMatcherCache;

// The texts of white-list rules and of "==" are patterns: ".*" matches every text; a text
// with any of "*+|()[]" is a case-insensitive whole-text regular expression; a leading "!"
// negates; "$" and a name refer to a reference list; anything else matches only the equal
// text (case counts).

enum PatternFlags : int {
  kPatternRegex = 1,
  kPatternNegated = 2,
  kPatternReference = 4,
};

// kPatternRegex when text has a regex character (nothing else is tested then); else
// kPatternNegated for a leading "!" and kPatternReference when "$" follows it (or leads).
// stripped, when given, receives text without the leading "!" and "$".
int AnalysePattern(const std::string& text, std::string* stripped = nullptr);

bool HasRegexCharacters(const std::string& text);

// Drops a leading "!" from pattern; true when there was one.
bool StripNegation(std::string& pattern);

// A string's text when it is not empty; a value without members or elements as its JSON text
// (digits, true, false, "" for the empty string, null); "" for an object or array with content.
std::string ToMatchText(const JsonValue& value);

// The pattern test without reference lists. cache null compiles a regular expression for the
// one call.
bool MatchPattern(const std::string& pattern, const std::string& text, RegexMatcherCache* cache);

}  // namespace zel
