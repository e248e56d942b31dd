#pragma once

#include "policy/Operator.h"

namespace zel {

// The pattern comparison of two operands: one is the pattern, the other the text. A value
// the resolver supplied is the text; with none supplied the first operand is the pattern
// unless the second looks like one.
class ComparisionOperatorEqualOperator : public Operator {
 public:
  ComparisionOperatorEqualOperator() : Operator(kOperatorBinary, 10, "==", "Equal comparision") {}
  JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                      const OperatorContext& context) const override;

  // textSide: 0 or 1 names the operand that is the text, -1 leaves it to the rule above.
  static bool Compare(const JsonValue& first, const JsonValue& second, int textSide,
                      PatternComparer* comparer);
};

}  // namespace zel
