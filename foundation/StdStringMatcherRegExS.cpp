#include "foundation/StdStringMatcherRegExS.h"

#include "foundation/Logger.h"
#include "foundation/StdStringMatcherRegExLimits.h"

namespace zel {

StdStringMatcherRegExS::StdStringMatcherRegExS() { SetPattern(nullptr); }

void StdStringMatcherRegExS::SetPattern(const char* pattern) {
  regex_limits::CompileBounded(regex_, std::string(pattern ? pattern : ""), backtracking_);
}

i32 StdStringMatcherRegExS::Compare(const std::string& text) const {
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
