#pragma once

#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>

namespace zel {

// The standard library's regular-expression engine recurses: per pattern element while
// compiling, and per text character while matching with backtracking, whose time also grows
// exponentially with the text for some patterns. Patterns come from files and texts from
// events, so patterns are bounded here and only the non-backtracking mode ever matches: the
// stack of any host thread (1 MB is common) and its time stay bounded.
namespace regex_limits {

// Longer patterns, or patterns with deeper nested groups, are refused as too complex.
constexpr size_t kMaxPatternLength = 2048;
constexpr int kMaxGroupDepth = 128;

template <typename Char>
int GroupDepth(const std::basic_string<Char>& pattern) {
  int depth = 0;
  int deepest = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    Char c = pattern[i];
    if (c == Char('\\')) {
      ++i;
    } else if (c == Char('(')) {
      deepest = std::max(deepest, ++depth);
    } else if (c == Char(')')) {
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

// Compiles pattern into out with the ECMAScript grammar and icase. Throws std::regex_error
// for an invalid or too complex pattern, a pattern with back-references included
// (error_complexity: only the backtracking engine can match those, in time exponential in the
// text); out keeps its old pattern then.
template <typename Regex, typename Char>
void CompileBounded(Regex& out, const std::basic_string<Char>& pattern) {
  if (pattern.size() > kMaxPatternLength || GroupDepth(pattern) > kMaxGroupDepth) {
    throw std::regex_error(std::regex_constants::error_complexity);
  }
  constexpr auto kFlags = std::regex_constants::ECMAScript | std::regex_constants::icase;
#if defined(__GLIBCXX__)
  // The polynomial mode matches without backtracking or recursing per character; it refuses
  // back-references with error_complexity.
  out.assign(pattern, kFlags | std::regex_constants::__polynomial);
#else
#error "the matchers need a regular-expression mode that does not backtrack"
#endif
}

}  // namespace regex_limits
}  // namespace zel
