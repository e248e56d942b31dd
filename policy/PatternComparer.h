#pragma once

#include <string>

namespace zel {

// The comparison behind the white-list patterns and the expression operator "==": whether
// pattern accepts text.
class PatternComparer {
 public:
  virtual ~PatternComparer() = default;
  virtual bool ComparePattern(const std::string& pattern, const std::string& text) = 0;
};

}  // namespace zel
