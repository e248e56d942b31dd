/*
 * Turns postfix tokens into text, taking the symbol of an operator and the JSON text of an
 * operand.
 */
#include "policy/ExpressionToken.h"

#include "policy/Operator.h"

namespace zel {

bool ExpressionToken::IsListMarker() const { return op != nullptr && op->GetSymbol().empty(); }

std::string ExpressionToken::ToText() const {
  // A list marker has an empty symbol, so PostfixToText adds just its blank.
  if (op) return op->GetSymbol();
  DualString text = value.ToText();
  return text.IsNull() ? std::string("null") : text.ToString();
}

std::string PostfixToText(const PostfixList& postfix) {
  std::string text;
  for (const ExpressionToken& token : postfix) {
    text += token.ToText();
    text += ' ';
  }
  return text;
}

}  // namespace zel
