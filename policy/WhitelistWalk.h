#pragma once

#include <string>
#include <vector>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"
#include "policy/FilterContext.h"

namespace zel {

class FilterWalkData;

// One pass of an event through a product's white lists: for every facet the event lists,
// the facet's rules copy the attributes whose values match into the output; then the
// members every event needs, the passing facet names and the experiment ids are added. Runs
// under the data's lock (the data's Filter makes it).
class WhitelistWalk {
 public:
  // The eleven attributes every sent event keeps.
  static constexpr int kStandardCount = 11;
  static const char* const kStandardAttributes[kStandardCount];

  WhitelistWalk(FilterWalkData& data, const JsonValue& event, u32 flags);

  // The number of attributes that passed; out stays null when none did.
  int Run(JsonValue& out);

 private:
  int FilterWhitelist(FilterContext& context);
  int ApplyRules(const JsonValue& rules, FilterContext& context);
  int ApplyRule(const JsonValue& rule, FilterContext& context);
  int FilterObject(const JsonValue& selection, FilterContext& context);
  std::vector<std::string> CandidateKeys(const FilterContext& context) const;
  int FilterAttribute(const std::string& name, const JsonValue& pattern, FilterContext& context);
  void LogFilterDecision(bool passed, const std::string& name, const FilterContext& context) const;
  void AddStandardMembers(FilterContext& context);
  void AddFacetToOutput(const std::string& facet, FilterContext& context);
  void AddExperimentIds(const JsonValue& whitelist, FilterContext& context);

  FilterWalkData& data_;
  const JsonValue& event_;
  const u32 flags_;
};

}  // namespace zel
