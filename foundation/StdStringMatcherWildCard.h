#pragma once

#include <string>

#include "foundation/StdStringMatcherRegEx.h"

namespace zel {

// "*" becomes ".*" and "." becomes "\."; every other unit ("?" included) is copied as it is.
std::wstring WildcardToRegex(const wchar_t* wildcard);

// A ";"-separated list of file-name wildcards, e.g. *.log;*.txt, matched as one expression.
class StdStringMatcherWildCard : public StdStringMatcherRegEx {
 public:
  // Throws std::regex_error when the translated list is not a valid expression.
  explicit StdStringMatcherWildCard(const wchar_t* list);
  ~StdStringMatcherWildCard() override = default;

  // (first)|(second)...; a null list gives the empty expression.
  static std::wstring SetPatterns(const wchar_t* list);
};

}  // namespace zel
