#pragma once

#include "policy/Operator.h"

namespace zel {

// True when either operand is true by truthiness.
class LogicalOrOperator : public Operator {
 public:
  LogicalOrOperator() : Operator(kOperatorBinary, 15, "||", "LogicalOr") {}
  JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                      const OperatorContext& context) const override;
};

}  // namespace zel
