#include "policy/WhitelistWalk.h"

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "policy/FilterCondition.h"
#include "policy/FilterWalkData.h"
#include "policy/WhitelistPattern.h"

namespace zel {
namespace {

bool HasContent(const JsonValue& value) { return value.Size() > 0; }

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The member names in name order.
std::vector<std::string> MemberNames(const JsonValue& value) {
  std::vector<std::string> names;
  JsonValue keys = value.GetKeys();
  names.reserve(static_cast<size_t>(keys.Size()));
  for (int i = 0; i < keys.Size(); ++i) names.push_back(keys.At(i).AsString());
  return names;
}

bool Contains(const JsonValue& array, const std::string& text) {
  for (int i = 0; i < array.Size(); ++i) {
    if (array.At(i).AsString() == text) return true;
  }
  return false;
}

// Appends text to out[name] unless it is there; true when appended.
bool AppendOnce(JsonValue& out, const char* name, const JsonValue& text) {
  return out[name].Insert(text, -1, true) >= 0;
}

}  // namespace

const char* const WhitelistWalk::kStandardAttributes[kStandardCount] = {
    "status",           "duration",       "type",           "scope",
    "parent_id",        "provider_name",  "user_id",        "src_service_name",
    "src_service_id",   "dst_service_name", "session_id",
};

WhitelistWalk::WhitelistWalk(FilterWalkData& data, const JsonValue& event, u32 flags)
    : data_(data), event_(event), flags_(flags) {}

// Adds up the counts of the lists, so an attribute that two lists pass counts twice though out
// holds it once.
int WhitelistWalk::Run(JsonValue& out) {
  out.Reset();
  FilterContext context;
  context.source = &event_;
  context.out = &out;
  context.flags = flags_;
  int total = 0;
  int count = data_.GetWhitelists().Size();
  for (int i = 0; i < count; ++i) {
    data_.SetCurrentIndex(i);
    total += FilterWhitelist(context);
  }
  // Verdict-only runs skip the facet names, ids and standard members, but matching attributes are
  // still written to out.
  if ((flags_ & kFilterVerdictOnly) == 0) AddStandardMembers(context);
  data_.SetCurrentIndex(0);
  return total;
}

int WhitelistWalk::FilterWhitelist(FilterContext& context) {
  const JsonValue& whitelist = data_.GetWhitelists().At(data_.GetCurrentIndex());
  const JsonValue& filtering = whitelist.GetMember("filtering");
  int total = 0;
  const JsonValue& facets = event_.GetMember("facets");
  if (FilterCondition::EvalPreFilterCondition(data_, filtering, event_) && facets.AsBool()) {
    for (int i = 0; i < facets.Size(); ++i) {
      std::string facet = facets.At(i).AsString();
      // CandidateKeys reads this prefix; clearing it after each facet keeps the next list's
      // pre-filter test from running under an old one.
      data_.SetFacetPrefix(facet);
      int count = facet.empty() ? 0 : ApplyRules(filtering.GetMember(facet), context);
      total += count;
      if ((flags_ & kFilterVerdictOnly) == 0 && count >= 1) AddFacetToOutput(facet, context);
      data_.SetFacetPrefix(std::string());
    }
  }
  if (data_.IsDebugLogging()) {
    ZEL_LOG(kLogDebug, "experiment_collection_id %s: %d attributes passed white list filtering",
            whitelist.GetMember("experiment_collection_id").AsString().c_str(), total);
  }
  if ((flags_ & kFilterVerdictOnly) == 0 && total >= 1) AddExperimentIds(whitelist, context);
  return total;
}

// Stops at the first rule that passes an attribute: with rules that would give 0, 2 and 5, the
// result is 2 and the third is not tried. Conditions that hold are not enough to stop the search.
int WhitelistWalk::ApplyRules(const JsonValue& rules, FilterContext& context) {
  if (!rules.AsBool()) return 0;
  if (rules.IsArray() && rules.Size() > 0) {
    int count = 0;
    for (int i = 0; i < rules.Size(); ++i) {
      count = ApplyRule(rules.At(i), context);
      if (count >= 1) return count;
    }
    return count;
  }
  if (!HasContent(rules) && rules.AsString() == ".*") return FilterObject(rules, context);
  return 0;
}

int WhitelistWalk::ApplyRule(const JsonValue& rule, FilterContext& context) {
  if (rule.HasMember("conditions") &&
      !FilterCondition::EvalCondition(data_, rule.GetMember("conditions"), event_, "")) {
    return 0;
  }
  return FilterObject(rule.GetMember("output"), context);
}

std::vector<std::string> WhitelistWalk::CandidateKeys(const FilterContext& context) const {
  std::vector<std::string> names = MemberNames(*context.source);
  const std::string& prefix = data_.GetFacetPrefix();
  // Members of a nested object need not carry the facet's name, so all are candidates there. At
  // the top level the prefix is compared as plain text: "user" selects "user_id" and "username"
  // alike.
  if ((context.flags & kFilterNested) != 0 || prefix.empty()) return names;
  std::vector<std::string> selected;
  for (std::string& name : names) {
    if (StartsWith(name, prefix)) selected.push_back(std::move(name));
  }
  return selected;
}

int WhitelistWalk::FilterObject(const JsonValue& selection, FilterContext& context) {
  int count = 0;
  if (!HasContent(selection) && selection.AsString() == ".*") {
    const JsonValue everything(".*");
    for (const std::string& candidate : CandidateKeys(context)) {
      count += FilterAttribute(candidate, everything, context);
    }
    return count;
  }
  bool haveCandidates = false;
  std::vector<std::string> candidates;
  JsonValue names = selection.GetKeys();
  for (int i = 0; i < names.Size(); ++i) {
    std::string name = names.At(i).AsString();
    const JsonValue& pattern = selection.GetMember(name);
    // A plain name is looked up directly and skips the facet prefix test, so a rule for one facet
    // can also name an attribute of another. Only pattern names go through the candidates.
    if (AnalysePattern(name) == 0) {
      count += FilterAttribute(name, pattern, context);
      continue;
    }
    if (!haveCandidates) {
      candidates = CandidateKeys(context);
      haveCandidates = true;
    }
    for (const std::string& candidate : candidates) {
      if (data_.CompareLocked(name, candidate)) {
        // An attribute that fits two name patterns is filtered, and can be counted, twice.
        count += FilterAttribute(candidate, pattern, context);
      } else if (context.source->HasMember(candidate)) {
        LogFilterDecision(false, candidate, context);
      }
    }
  }
  return count;
}

int WhitelistWalk::FilterAttribute(const std::string& name, const JsonValue& pattern,
                                   FilterContext& context) {
  if (!context.source->HasMember(name)) return 0;
  const JsonValue& value = context.source->GetMember(name);
  int count = 0;
  // With content on both sides, the pattern becomes the selection for the nested value. Matches
  // are collected apart, so out gets no empty member when none pass, and the count is that of the
  // inner attributes.
  if (HasContent(pattern) && HasContent(value)) {
    JsonValue nestedOut;
    FilterContext nested;
    nested.source = &value;
    nested.out = &nestedOut;
    nested.flags = context.flags | kFilterNested;
    nested.logPrefix = name + ".";
    count = FilterObject(pattern, nested);
    bool passed = nestedOut.AsBool();
    if (passed) (*context.out)[name].Merge(nestedOut, false);
    LogFilterDecision(passed, name, context);
    return count;
  }
  std::string valueText = ToMatchText(value);
  if (data_.CompareLocked(ToMatchText(pattern), valueText)) {
    // Only an object or array with content has an empty match text. It is merged with what out may
    // already hold under this name, while a plain value replaces it.
    if (valueText.empty()) {
      (*context.out)[name].Merge(value, false);
    } else {
      (*context.out)[name] = value;
    }
    count = 1;
  }
  // Logged after the copy, because a passed value is read back from out.
  LogFilterDecision(count == 1, name, context);
  return count;
}

void WhitelistWalk::LogFilterDecision(bool passed, const std::string& name,
                                      const FilterContext& context) const {
  if (!data_.IsDebugLogging()) return;
  Logger* logger = Logger::GetInstance(kSingletonGetOnly);
  if (!logger) return;
  const JsonValue& value =
      passed ? context.out->GetMember(name) : context.source->GetMember(name);
  // ToMatchText would give an empty text for a value with content, so that is logged as JSON.
  std::string text = HasContent(value) ? value.ToText().ToString() : ToMatchText(value);
  logger->Log(kLogDebug, "Filter%s: %s%s=%s", passed ? " passed" : "ed out",
              context.logPrefix.c_str(), name.c_str(), text.c_str());
}

void WhitelistWalk::AddFacetToOutput(const std::string& facet, FilterContext& context) {
  if (!context.out->AsBool()) return;
  AppendOnce(*context.out, "facets", JsonValue(facet));
}

void WhitelistWalk::AddExperimentIds(const JsonValue& whitelist, FilterContext& context) {
  JsonValue& out = *context.out;
  bool added = AppendOnce(out, "experiment_dashboard_id",
                          whitelist.GetMember("experiment_dashboard_id"));
  // AppendOnce stands left of || so that the second id is appended even when the first already
  // was.
  added = AppendOnce(out, "experiment_collection_id",
                     whitelist.GetMember("experiment_collection_id")) ||
          added;
  if (added) AddFacetToOutput("experiment", context);
}

void WhitelistWalk::AddStandardMembers(FilterContext& context) {
  JsonValue& out = *context.out;
  if (!out.AsBool()) return;
  const JsonValue& source = *context.source;
  // These are copied from the event without any rule test, replacing whatever a rule may have left
  // under the name.
  for (const char* name : kStandardAttributes) {
    if (source.HasMember(name)) out[name] = source.GetMember(name);
  }
  std::vector<std::string> names = MemberNames(source);
  for (const std::string& name : names) {
    if (!name.empty() && name[0] == '_') out[name] = source.GetMember(name);
  }
  const JsonValue& facets = source.GetMember("facets");
  // Once something has passed, an event that lists "product" or "user" keeps every attribute
  // starting with that name, such as "user_id", whatever the rules say.
  for (const char* facet : {"product", "user"}) {
    if (!Contains(facets, facet)) continue;
    data_.SetFacetPrefix(facet);
    for (const std::string& name : names) {
      if (StartsWith(name, facet)) out[name] = source.GetMember(name);
    }
    AppendOnce(out, "facets", JsonValue(facet));
    data_.SetFacetPrefix(std::string());
  }
}

}  // namespace zel
