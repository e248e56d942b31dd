/*
 * Evaluates "==" by choosing which operand is the pattern, converting both to match text and
 * running the pattern match, through the context's comparer when there is one.
 */
#include "policy/ComparisionOperatorEqualOperator.h"

#include <string>

#include "policy/PatternComparer.h"
#include "policy/WhitelistPattern.h"

namespace zel {

bool ComparisionOperatorEqualOperator::Compare(const JsonValue& first, const JsonValue& second,
                                               int textSide, PatternComparer* comparer) {
  // Null equals nothing, not even another null.
  if (first.IsNull() || second.IsNull()) return false;
  std::string a = ToMatchText(first);
  std::string b = ToMatchText(second);
  bool firstIsPattern;
  if (textSide == 0) {
    firstIsPattern = false;
  } else if (textSide == 1) {
    firstIsPattern = true;
  } else {
    // With no side named, the second operand is the pattern if AnalysePattern gives it a non-zero
    // result; otherwise the first is.
    firstIsPattern = AnalysePattern(b) == 0;
  }
  const std::string& pattern = firstIsPattern ? a : b;
  const std::string& text = firstIsPattern ? b : a;
  return comparer ? comparer->ComparePattern(pattern, text) : MatchPattern(pattern, text, nullptr);
}

JsonValue& ComparisionOperatorEqualOperator::Evaluate(JsonValue& out, const JsonValue& operands,
                                                      const OperatorContext& context) const {
  // Fewer than two operands compare as unequal, without a look at either.
  bool equal = operands.Size() >= 2 &&
               Compare(operands.At(0), operands.At(1),
                       context.resolvedIndex == 0 || context.resolvedIndex == 1
                           ? context.resolvedIndex
                           : -1,
                       context.comparer);
  out = JsonValue(equal);
  return out;
}

}  // namespace zel
