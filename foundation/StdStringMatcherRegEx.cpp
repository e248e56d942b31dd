#include "foundation/StdStringMatcherRegEx.h"

#include "foundation/Logger.h"
#include "foundation/StdStringMatcherRegExLimits.h"

namespace zel {

StdStringMatcherRegEx::StdStringMatcherRegEx() { SetPattern(nullptr); }

void StdStringMatcherRegEx::SetPattern(const wchar_t* pattern) {
  regex_limits::CompileBounded(regex_, std::wstring(pattern ? pattern : L""), backtracking_);
}

i32 StdStringMatcherRegEx::Compare(const std::wstring& text) const {
  if (backtracking_ && text.size() > regex_limits::kMaxBacktrackingTextLength) {
    regex_limits::LogTextTooLong(text.size());
    return 1;
  }
  try {
    return std::regex_match(text, regex_) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace zel

namespace zel::regex_limits {

void LogTextTooLong(size_t length) {
  Logger* logger = Logger::GetInstance();
  if (!logger->IsEnabled(kLogWarn)) return;
  logger->Log(kLogWarn,
              "Regular expression with back-references not matched: text of %zu characters is "
              "longer than %zu",
              length, kMaxBacktrackingTextLength);
}

}  // namespace zel::regex_limits
