#pragma once

#include "policy/Operator.h"

namespace zel {

// The stack marker of an open parenthesis while an expression is converted; never registered.
class LeftParenthesisOperator : public Operator {
 public:
  LeftParenthesisOperator() : Operator(kOperatorMarker, 0, "(", "") {}
};

}  // namespace zel
