/*
 * Evaluates the conditions of white lists against an event. EvalPreFilterCondition decides whether
 * a pre-filter applies at all and passes its condition to EvalCondition, which runs the expression
 * through the operator manager. During that run the engine calls back through ResolveThunk into
 * ResolveOperands, which swaps operand names for values.
 */
#include "policy/FilterCondition.h"

#include "foundation/CallbackHolder.h"
#include "foundation/Log.h"
#include "policy/FacetFilterData.h"
#include "policy/FacetFilterEntitlementData.h"
#include "policy/OperatorManager.h"
#include "policy/WhitelistPattern.h"

namespace zel {
namespace {

struct ResolverState {
  FacetFilterData* data;
  const JsonValue* event;
};

int ResolveThunk(u64 state, u64 operands) {
  auto* resolver = reinterpret_cast<ResolverState*>(state);
  return FilterCondition::ResolveOperands(*resolver->data, *resolver->event,
                                          *reinterpret_cast<JsonValue*>(operands));
}

}  // namespace

// Replaces one operand per call and returns its one-based index, which leaves 0 free for "none".
// For operands holding a non-empty array and then a plain name, the array is skipped, the name is
// replaced and the result is 2.
int FilterCondition::ResolveOperands(FacetFilterData& data, const JsonValue& event,
                                     JsonValue& operands) {
  for (int i = 0; i < operands.Size(); ++i) {
    JsonValue& operand = operands[i];
    if (operand.Size() > 0) continue;
    std::string path = operand.AsString();
    if (path.empty() || AnalysePattern(path) != 0) continue;
    // A null event skips the refresh. A falsy entitlement value, such as false, does not count as
    // found, so the event is asked instead.
    if (data.HasEntitlementDataLocked(nullptr)) {
      const JsonValue& entitled = data.GetEntitlementData()->GetDocument().GetPath(path);
      if (entitled.AsBool()) {
        operand = entitled;
        return i + 1;
      }
    }
    operand = event.GetPath(path);
    return i + 1;
  }
  return 0;
}

bool FilterCondition::EvalCondition(FacetFilterData& data, const JsonValue& condition,
                                    const JsonValue& event, const std::string& logPrefix) {
  std::string text = condition.Size() > 0 ? std::string() : condition.AsString();
  if (text.empty()) return condition.AsBool();
  // Lives on the stack and is reached by address, so the resolver must not be used after this call
  // returns.
  ResolverState state{&data, &event};
  CallbackHolder resolver = CallbackHolder::FromMember(&ResolveThunk, &state);
  JsonValue result;
  const OperatorManager* operators = data.GetOperatorManager();
  if (!operators) return false;
  operators->Evaluate(data.GetExpressionCache(), result, text, resolver, data.GetLockedComparer());
  bool holds = result.AsBool();
  if (!holds && data.IsDebugLogging()) {
    ZEL_LOG(kLogDebug, "EvalCondition: %sCondition '%s' evaluates to false", logPrefix.c_str(),
            text.c_str());
  }
  return holds;
}

bool FilterCondition::EvalPreFilterCondition(FacetFilterData& data, const JsonValue& filtering,
                                             const JsonValue& event) {
  if (!filtering.HasMember("pre_filter_condition")) return true;
  // Entitlement data belongs to the product, not to one white list: while its document is
  // unavailable, pre-filters that name no entitlement pass unevaluated too.
  if (data.GetEntitlementData() && !data.HasEntitlementDataLocked(&event)) {
    if (data.IsDebugLogging()) {
      ZEL_LOG(kLogDev,
              "EvalPreFilterCondition: Skipping pre filter as entitlement data is not available");
    }
    return true;
  }
  return EvalCondition(data, filtering.GetMember("pre_filter_condition"), event, "Pre filter ");
}

}  // namespace zel
