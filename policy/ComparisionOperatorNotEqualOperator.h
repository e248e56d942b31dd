#pragma once

#include "policy/Operator.h"

namespace zel {

// The negation of "==" on the same operands; false when "==" is not registered.
class ComparisionOperatorNotEqualOperator : public Operator {
 public:
  ComparisionOperatorNotEqualOperator()
      : Operator(kOperatorBinary, 10, "!=", "Not Equal comparision") {}
  JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                      const OperatorContext& context) const override;
};

}  // namespace zel
