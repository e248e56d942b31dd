#pragma once

#include <regex>
#include <string>

#include "foundation/Types.h"

namespace zel {

// The UTF-8 twin of StdStringMatcherRegEx, used by the white-list filter.
class StdStringMatcherRegExS {
 public:
  // Starts with the empty expression, which matches only the empty text.
  StdStringMatcherRegExS();
  virtual ~StdStringMatcherRegExS() = default;

  // 0 on a full match, else 1; safe on long texts as StdStringMatcherRegEx::Compare.
  virtual i32 Compare(const std::string& text) const;

  // Null means empty. Throws std::regex_error as StdStringMatcherRegEx::SetPattern.
  void SetPattern(const char* pattern);

 private:
  std::regex regex_;
};

}  // namespace zel
