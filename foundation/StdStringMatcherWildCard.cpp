/*
 * Translates a wildcard list into one regular expression, a group per item, which the base class
 * then compiles and matches.
 */
#include "foundation/StdStringMatcherWildCard.h"

namespace zel {

std::wstring WildcardToRegex(const wchar_t* wildcard) {
  std::wstring out;
  if (!wildcard) return out;
  for (const wchar_t* p = wildcard; *p; ++p) {
    if (*p == L'*') {
      out += L".*";
    } else if (*p == L'.') {
      out += L"\\.";
    } else {
      out += *p;
    }
  }
  return out;
}

std::wstring StdStringMatcherWildCard::SetPatterns(const wchar_t* list) {
  std::wstring expression;
  if (!list) return expression;
  std::wstring text(list);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(L';', pos);
    // The last item has no separator; pos then becomes size + 1, which ends the loop.
    if (end == std::wstring::npos) end = text.size();
    // Empty items are dropped, as an empty group would match the empty text.
    if (end > pos) {
      if (!expression.empty()) expression += L'|';
      expression += L'(';
      expression += WildcardToRegex(text.substr(pos, end - pos).c_str());
      expression += L')';
    }
    // "*.log;*.txt" ends up as "(.*\.log)|(.*\.txt)".
    pos = end + 1;
  }
  return expression;
}

StdStringMatcherWildCard::StdStringMatcherWildCard(const wchar_t* list) {
  SetPattern(SetPatterns(list).c_str());
}

}  // namespace zel
