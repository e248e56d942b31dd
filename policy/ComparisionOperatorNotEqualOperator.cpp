#include "policy/ComparisionOperatorNotEqualOperator.h"

namespace zel {

JsonValue& ComparisionOperatorNotEqualOperator::Evaluate(JsonValue& out,
                                                         const JsonValue& operands,
                                                         const OperatorContext& context) const {
  const Operator* equal = context.equal;
  if (!equal) {
    out = JsonValue(false);
    return out;
  }
  JsonValue result;
  equal->Evaluate(result, operands, context);
  out = JsonValue(!result.AsBool());
  return out;
}

}  // namespace zel
