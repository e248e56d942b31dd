#include "foundation/StdStringMatcherRegEx.h"

#include "foundation/Guard.h"
#include "foundation/StdStringMatcherRegExLimits.h"

namespace zel {

StdStringMatcherRegEx::StdStringMatcherRegEx() { SetPattern(nullptr); }

void StdStringMatcherRegEx::SetPattern(const wchar_t* pattern) {
  regex_limits::CompileBounded(regex_, std::wstring(pattern ? pattern : L""));
}

i32 StdStringMatcherRegEx::Compare(const std::wstring& text) const {
  try {
    return std::regex_match(text, regex_) ? 0 : 1;
  } catch (...) {
    LogCaughtException("StdStringMatcherRegEx::Compare");
    return 1;
  }
}

}  // namespace zel
