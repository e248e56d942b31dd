#pragma once

#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace zel {

// The standard library's regular-expression engine recurses: per pattern element while
// compiling, and per text character while matching with backtracking, whose time also grows
// exponentially with the text for some patterns. Patterns come from files and texts from
// events, so patterns are bounded here and only the non-backtracking mode ever matches: the
// stack of any host thread (1 MB is common) and its time stay bounded.
namespace regex_limits {

// Longer patterns (also once their counted repetitions are written out), or patterns with
// deeper nested groups, are refused as too complex.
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

// The length of pattern with every counted repetition ("x{n}", "(ab){n,m}") written out, which
// is what the engine builds: it copies the repeated part once per count, so a short pattern
// such as "[a-z]{100000}" took a second and hundreds of MB to compile and match. Saturates
// just past kMaxPatternLength.
template <typename Char>
size_t ExpandedLength(const std::basic_string<Char>& pattern) {
  static constexpr size_t kPast = kMaxPatternLength + 1;
  auto add = [](size_t a, size_t b) { return std::min(kPast, a + b); };
  auto times = [](size_t a, size_t b) { return b != 0 && a > kPast / b ? kPast : a * b; };
  struct Group {
    size_t length = 0;
    size_t last = 0;  // the length of the last element, which a count repeats
  };
  std::vector<Group> groups(1);
  for (size_t i = 0; i < pattern.size(); ++i) {
    Char c = pattern[i];
    Group& group = groups.back();
    size_t element = 1;
    if (c == Char('\\')) {
      ++i;
    } else if (c == Char('[')) {
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == Char('^')) ++j;
      if (j < pattern.size() && pattern[j] == Char(']')) ++j;
      for (; j < pattern.size() && pattern[j] != Char(']'); ++j) {
        if (pattern[j] == Char('\\')) ++j;
      }
      i = j;
    } else if (c == Char('*') || c == Char('+') || c == Char('?')) {
      continue;  // repeats without copying
    } else if (c == Char('(')) {
      groups.emplace_back();
      continue;
    } else if (c == Char(')') && groups.size() > 1) {
      element = std::max<size_t>(1, group.length);
      groups.pop_back();
    } else if (c == Char('{')) {
      // The larger bound of "{n}", "{n,}" or "{n,m}"; anything else is a plain brace.
      size_t j = i + 1;
      size_t count = 0;
      size_t bound = 0;
      bool digits = false;
      bool second = false;
      for (; j < pattern.size(); ++j) {
        Char d = pattern[j];
        if (d >= Char('0') && d <= Char('9')) {
          size_t& n = second ? bound : count;
          n = std::min(kPast, n * 10 + static_cast<size_t>(d - Char('0')));
          digits = true;
        } else if (d == Char(',') && !second && digits) {
          second = true;
        } else {
          break;
        }
      }
      if (digits && j < pattern.size() && pattern[j] == Char('}')) {
        size_t repeats = std::max(count, second ? std::max(bound, count + 1) : count);
        size_t repeated = times(group.last, repeats);
        group.length = add(group.length - std::min(group.length, group.last), repeated);
        group.last = repeated;
        i = j;
        continue;
      }
    }
    Group& into = groups.back();
    into.length = add(into.length, element);
    into.last = element;
  }
  size_t length = 0;
  for (const Group& group : groups) length = add(length, group.length);
  return length;
}

// Compiles pattern into out with the ECMAScript grammar and icase. Throws std::regex_error
// for an invalid or too complex pattern, a pattern with back-references included
// (error_complexity: only the backtracking engine can match those, in time exponential in the
// text); out keeps its old pattern then.
template <typename Regex, typename Char>
void CompileBounded(Regex& out, const std::basic_string<Char>& pattern) {
  if (pattern.size() > kMaxPatternLength || GroupDepth(pattern) > kMaxGroupDepth ||
      ExpandedLength(pattern) > kMaxPatternLength) {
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
