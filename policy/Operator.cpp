/*
 * Stores an operator's fixed traits and supplies the fallback evaluation, which clears out so that
 * no earlier value survives in it.
 */
#include "policy/Operator.h"

#include <utility>

namespace zel {

Operator::Operator(i32 kind, u32 precedence, std::string symbol, std::string name)
    : kind_(kind), precedence_(precedence), symbol_(std::move(symbol)), name_(std::move(name)) {}

JsonValue& Operator::Evaluate(JsonValue& out, const JsonValue& operands,
                              const OperatorContext& context) const {
  out.Reset();
  return out;
}

}  // namespace zel
