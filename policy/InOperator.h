#pragma once

#include "policy/Operator.h"

namespace zel {

// True when "==" holds between the first operand and any later one.
class InOperator : public Operator {
 public:
  InOperator() : Operator(kOperatorList, 4, "in", "'in' comparision in a list") {}
  JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                      const OperatorContext& context) const override;

  static bool Contains(const JsonValue& operands, const OperatorContext& context);
};

}  // namespace zel
