#pragma once

#include "policy/Operator.h"

namespace zel {

// Separates list items; never evaluated.
class CommaOperator : public Operator {
 public:
  CommaOperator() : Operator(kOperatorBinary, 17, ",", "Comma") {}
};

}  // namespace zel
