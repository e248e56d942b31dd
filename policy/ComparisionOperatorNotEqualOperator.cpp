/*
 * Evaluates "!=" by running whichever operator is registered as "==" and negating its result, so
 * both share one set of matching rules.
 */
#include "policy/ComparisionOperatorNotEqualOperator.h"

#include "policy/OperatorManager.h"

namespace zel {

JsonValue& ComparisionOperatorNotEqualOperator::Evaluate(JsonValue& out,
                                                         const JsonValue& operands,
                                                         const OperatorContext& context) const {
  const Operator* equal = context.manager ? context.manager->FindRegistered("==") : nullptr;
  if (!equal) {
    out = JsonValue(false);
    return out;
  }
  JsonValue result;
  equal->Evaluate(result, operands, context);
  // With the pattern comparison registered as "==", a null operand makes this true.
  out = JsonValue(!result.AsBool());
  return out;
}

}  // namespace zel
