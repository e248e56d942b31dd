#include "policy/InOperator.h"

namespace zel {

bool InOperator::Contains(const JsonValue& operands, const OperatorContext& context) {
  int count = operands.Size();
  if (count < 2 || !operands.IsArray()) return false;
  const Operator* equal = context.equal;
  if (!equal) return false;
  for (int i = 1; i < count; ++i) {
    JsonValue pair;
    pair.Insert(operands.At(0), -1, false);
    pair.Insert(operands.At(i), -1, false);
    OperatorContext pairContext = context;
    // The supplied operand keeps its role inside each pair.
    pairContext.resolvedIndex =
        context.resolvedIndex == 0 ? 0 : (context.resolvedIndex == i ? 1 : -1);
    JsonValue result;
    equal->Evaluate(result, pair, pairContext);
    if (result.AsBool()) return true;
  }
  return false;
}

JsonValue& InOperator::Evaluate(JsonValue& out, const JsonValue& operands,
                                const OperatorContext& context) const {
  out = JsonValue(Contains(operands, context));
  return out;
}

}  // namespace zel
