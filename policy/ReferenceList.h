#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace zel {

// One named value list of a white list ("reference_list"), split for fast membership tests.
struct ReferenceList {
  // Texts compared for equality (case counts).
  std::unordered_set<std::string> exactValues;
  // Elements that are empty, negated or regular expressions; tried in order.
  std::vector<std::string> patterns;
  // The size of the JSON array the list was built from; a list whose array changed is stale.
  int elementCount = 0;
};

}  // namespace zel
