#pragma once

#include <regex>
#include <string>

#include "foundation/StdStringMatcher.h"

namespace zel {

// A case-insensitive ECMAScript regular expression that must match the WHOLE text.
class StdStringMatcherRegEx : public StdStringMatcher {
 public:
  // Starts with the empty expression, which matches only the empty text.
  StdStringMatcherRegEx();
  ~StdStringMatcherRegEx() override = default;

  // Null means empty. Throws std::regex_error for an invalid pattern, and (error_complexity)
  // for one too long or too deeply nested to compile safely or with back-references, which
  // could only be matched by backtracking; the previous pattern stays then.
  void SetPattern(const wchar_t* pattern);

  // 0 on a full match, else 1. Matching never backtracks, so texts of any length are safe.
  i32 Compare(const std::wstring& text) const override;

 private:
  std::wregex regex_;
};

}  // namespace zel
