#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// Compares texts with a pattern fixed at construction, ignoring letter case. Compare gives 0
// for a match. A constructed matcher may be used from several threads at once.
class StdStringMatcher {
 public:
  virtual i32 Compare(const std::wstring& text) const = 0;
  virtual ~StdStringMatcher() = default;
};

}  // namespace zel
