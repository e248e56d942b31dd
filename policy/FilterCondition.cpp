/*
 * Evaluates white-list conditions by handing their text to the operator manager, which calls back
 * here to turn operand names into values. EvalPreFilterCondition first decides whether its
 * condition applies, then shares EvalCondition with the rules. The data and event reach
 * ResolveOperands through a small state struct and a thunk. The data's lock must already be held,
 * since the calls used here do not take it.
 */
#include "policy/FilterCondition.h"

#include "foundation/CallbackHolder.h"
#include "foundation/Log.h"
#include "policy/FilterWalkData.h"
#include "policy/OperatorManager.h"
#include "policy/WhitelistPattern.h"

namespace zel {
namespace {

// Lives on EvalCondition's stack and borrows both pointers, so it is valid only until Evaluate
// returns.
struct ResolverState {
  FilterWalkData* data;
  const JsonValue* event;
};

int ResolveThunk(u64 state, u64 operands) {
  auto* resolver = reinterpret_cast<ResolverState*>(state);
  return FilterCondition::ResolveOperands(*resolver->data, *resolver->event,
                                          *reinterpret_cast<JsonValue*>(operands));
}

}  // namespace

int FilterCondition::ResolveOperands(FilterWalkData& data, const JsonValue& event,
                                     JsonValue& operands) {
  for (int i = 0; i < operands.Size(); ++i) {
    JsonValue& operand = operands[i];
    if (operand.Size() > 0) continue;
    std::string path = operand.AsString();
    // Operands with children, empty texts and patterns stay as they are. With a pattern at index 0
    // and a path at index 1, the path is replaced and the result is 2.
    if (path.empty() || AnalysePattern(path) != 0) continue;
    // The null event means no refresh here, only a look at the document already loaded.
    const JsonValue* document =
        data.HasEntitlementDataLocked(nullptr) ? data.GetEntitlementDocument() : nullptr;
    if (document) {
      const JsonValue& entitled = document->GetPath(path);
      // A falsy entitlement value does not count as found; the event's value at the same path is
      // used instead.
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

bool FilterCondition::EvalCondition(FilterWalkData& data, const JsonValue& condition,
                                    const JsonValue& event, const std::string& logPrefix) {
  std::string text = condition.Size() > 0 ? std::string() : condition.AsString();
  if (text.empty()) return condition.AsBool();
  ResolverState state{&data, &event};
  CallbackHolder resolver = CallbackHolder::FromMember(&ResolveThunk, &state);
  JsonValue result;
  const OperatorManager* operators = data.GetOperatorManager();
  // Without an operator manager no expression can be evaluated, so the condition fails.
  if (!operators) return false;
  operators->Evaluate(data.GetExpressionCache(), result, text, resolver, data.GetLockedComparer());
  bool holds = result.AsBool();
  if (!holds && data.IsDebugLogging()) {
    ZEL_LOG(kLogDebug, "EvalCondition: %sCondition '%s' evaluates to false", logPrefix.c_str(),
            text.c_str());
  }
  return holds;
}

bool FilterCondition::EvalPreFilterCondition(FilterWalkData& data, const JsonValue& filtering,
                                             const JsonValue& event) {
  if (!filtering.HasMember("pre_filter_condition")) return true;
  // Passing the event refreshes the document before the condition is evaluated, so the operands
  // resolved afterwards come from the refreshed one.
  if (data.GetEntitlementDocument() && !data.HasEntitlementDataLocked(&event)) {
    if (data.IsDebugLogging()) {
      ZEL_LOG(kLogDev,
              "EvalPreFilterCondition: Skipping pre filter as entitlement data is not available");
    }
    return true;
  }
  return EvalCondition(data, filtering.GetMember("pre_filter_condition"), event, "Pre filter ");
}

}  // namespace zel
