#pragma once

#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>

namespace zel {

// The standard library's regular-expression engine recurses: per pattern element while
// compiling, and per text character while matching with backtracking. Patterns come from
// files and texts from events, so both are bounded here to keep the stack of any host thread
// (1 MB is common) from overflowing.
namespace regex_limits {

// Longer patterns, or patterns with deeper nested groups, are refused as too complex.
constexpr size_t kMaxPatternLength = 2048;
constexpr int kMaxGroupDepth = 128;
// Patterns with back-references need the backtracking engine; a longer text does not match.
constexpr size_t kMaxBacktrackingTextLength = 512;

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

// Logs that a text was not matched because a back-reference expression would have to
// backtrack over it.
void LogTextTooLong(size_t length);

// Compiles pattern into out with the ECMAScript grammar and icase. backtracking tells
// whether matching has to use the backtracking engine (then texts are bounded). Throws
// std::regex_error for an invalid or too complex pattern; out keeps its old pattern then.
template <typename Regex, typename Char>
void CompileBounded(Regex& out, const std::basic_string<Char>& pattern, bool& backtracking) {
  if (pattern.size() > kMaxPatternLength || GroupDepth(pattern) > kMaxGroupDepth) {
    throw std::regex_error(std::regex_constants::error_complexity);
  }
  constexpr auto kFlags = std::regex_constants::ECMAScript | std::regex_constants::icase;
#if defined(__GLIBCXX__)
  // The polynomial mode matches without recursing per character; it refuses back-references.
  try {
    out.assign(pattern, kFlags | std::regex_constants::__polynomial);
    backtracking = false;
    return;
  } catch (const std::regex_error& error) {
    if (error.code() != std::regex_constants::error_complexity) throw;
  }
#endif
  out.assign(pattern, kFlags);
  backtracking = true;
}

}  // namespace regex_limits
}  // namespace zel
