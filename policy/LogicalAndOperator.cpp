/*
 * Combines the truthiness of two operands that arrive already evaluated, so a false left side
 * skips no work.
 */
#include "policy/LogicalAndOperator.h"

namespace zel {

JsonValue& LogicalAndOperator::Evaluate(JsonValue& out, const JsonValue& operands,
                                        const OperatorContext& context) const {
  out = JsonValue(operands.At(0).AsBool() && operands.At(1).AsBool());
  return out;
}

}  // namespace zel
