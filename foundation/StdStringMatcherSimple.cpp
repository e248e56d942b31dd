/*
 * Keeps the pattern both as given and lowered, so a prefix, suffix or containment test lowers just
 * the text.
 */
#include "foundation/StdStringMatcherSimple.h"

#include "foundation/TextUtils.h"

namespace zel {

StdStringMatcherSimple::StdStringMatcherSimple(const wchar_t* pattern, bool, u32 mode)
    : pattern_(pattern ? pattern : L""), lowerPattern_(ToLower(pattern_)), mode_(mode) {}

i32 StdStringMatcherSimple::Compare(const std::wstring& text) const {
  // Equality orders the texts, so a mismatch may give either sign here, not just -1.
  if (mode_ == kMatchEquals) return CompareTextIgnoringCase(pattern_, text);
  std::wstring lower = ToLower(text);
  switch (mode_) {
    case kMatchStartsWith:
      return lower.size() >= lowerPattern_.size() &&
                     lower.compare(0, lowerPattern_.size(), lowerPattern_) == 0
                 ? 0
                 : -1;
    case kMatchEndsWith:
      // Sizes are unsigned: without this check the subtraction below would wrap around.
      if (lower.size() < lowerPattern_.size()) return -1;
      // Pattern ".log" against "a.log" compares 4 units from offset 1.
      return lower.compare(lower.size() - lowerPattern_.size(), lowerPattern_.size(),
                           lowerPattern_) == 0
                 ? 0
                 : -1;
    case kMatchContains:
      return lower.find(lowerPattern_) != std::wstring::npos ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace zel
