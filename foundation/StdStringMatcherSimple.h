#pragma once

#include <string>

#include "foundation/StdStringMatcher.h"

namespace zel {

enum MatchMode : u32 {
  kMatchEquals = 0,
  kMatchStartsWith = 1,
  kMatchEndsWith = 2,
  kMatchContains = 3,
};

// Equality, prefix, suffix or containment, always ignoring case.
class StdStringMatcherSimple : public StdStringMatcher {
 public:
  // caseSensitive is accepted for callers and ignored. A null pattern is the empty pattern,
  // which starts, ends and is contained in every text.
  StdStringMatcherSimple(const wchar_t* pattern, bool caseSensitive, u32 mode);
  ~StdStringMatcherSimple() override = default;

  // Equals: the platform's linguistic case-insensitive order (0 when equal). Other modes:
  // 0 when found where the mode asks (ASCII case folding), else -1. Unknown modes give -1.
  i32 Compare(const std::wstring& text) const override;

 private:
  std::wstring pattern_;
  std::wstring lowerPattern_;
  bool caseSensitive_ = false;
  u32 mode_ = kMatchEquals;
};

// lstrcmpiW where the platform has it.
i32 CompareTextIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace zel
