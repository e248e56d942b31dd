/*
 * Inverts the membership test of "in", so an unregistered "==" or an operand without a list gives
 * true.
 */
#include "policy/NotInOperator.h"

#include "policy/InOperator.h"

namespace zel {

JsonValue& NotInOperator::Evaluate(JsonValue& out, const JsonValue& operands,
                                   const OperatorContext& context) const {
  out = JsonValue(!InOperator::Contains(operands, context));
  return out;
}

}  // namespace zel
