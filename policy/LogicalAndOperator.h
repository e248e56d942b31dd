#pragma once

#include "policy/Operator.h"

namespace zel {

// True when both operands are true by truthiness.
class LogicalAndOperator : public Operator {
 public:
  LogicalAndOperator() : Operator(kOperatorBinary, 14, "&&", "LogicalAnd") {}
  JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                      const OperatorContext& context) const override;
};

}  // namespace zel
