/*
 * Declares the list operator "!in" with the kind and precedence of "in", so both convert and
 * collect operands alike.
 */
#pragma once

#include "policy/Operator.h"

namespace zel {

// The negation of "in".
class NotInOperator : public Operator {
 public:
  NotInOperator() : Operator(kOperatorList, 4, "!in", "'!in' comparision not in a list") {}
  JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                      const OperatorContext& context) const override;
};

}  // namespace zel
