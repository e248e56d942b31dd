#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/JsonValue.h"

namespace zel {

class Operator;

// One element of a postfix list: an operand value, or a registered operator (borrowed from
// the OperatorManager, which outlives every cached list).
struct ExpressionToken {
  ExpressionToken() = default;
  explicit ExpressionToken(JsonValue operand) : value(std::move(operand)) {}
  explicit ExpressionToken(const Operator* oper) : op(oper) {}

  bool IsOperand() const { return op == nullptr; }
  // The marker that bounds the operand list of "in" and "!in": an operator with no symbol.
  bool IsListMarker() const;
  // The operator's symbol, or the JSON text of the value.
  std::string ToText() const;

  JsonValue value;
  const Operator* op = nullptr;
};

using PostfixList = std::vector<ExpressionToken>;
// Expression text -> its postfix list; owned by whoever evaluates (one per white-list data).
using PostfixCache = std::map<std::string, PostfixList>;

// Each token's text followed by one blank.
std::string PostfixToText(const PostfixList& postfix);

}  // namespace zel
