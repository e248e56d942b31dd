#include "foundation/StdStringMatcherRegEx.h"

#include "foundation/StdStringMatcherRegExLimits.h"

namespace zel {

StdStringMatcherRegEx::StdStringMatcherRegEx() { SetPattern(nullptr); }

void StdStringMatcherRegEx::SetPattern(const wchar_t* pattern) {
  regex_limits::CompileBounded(regex_, std::wstring(pattern ? pattern : L""), backtracking_);
}

i32 StdStringMatcherRegEx::Compare(const std::wstring& text) const {
  if (backtracking_ && text.size() > regex_limits::kMaxBacktrackingTextLength) return 1;
  try {
    return std::regex_match(text, regex_) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace zel
