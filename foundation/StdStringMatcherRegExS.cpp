#include "foundation/StdStringMatcherRegExS.h"

#include "foundation/Guard.h"
#include "foundation/StdStringMatcherRegExLimits.h"

namespace zel {

StdStringMatcherRegExS::StdStringMatcherRegExS() { SetPattern(nullptr); }

void StdStringMatcherRegExS::SetPattern(const char* pattern) {
  // Null is replaced first, since building a std::string from a null pointer is undefined.
  regex_limits::CompileBounded(regex_, std::string(pattern ? pattern : ""));
}

i32 StdStringMatcherRegExS::Compare(const std::string& text) const {
  try {
    return std::regex_match(text, regex_) ? 0 : 1;
  } catch (...) {
    LogCaughtException("StdStringMatcherRegExS::Compare");
    return 1;
  }
}

}  // namespace zel
