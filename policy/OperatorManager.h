#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/CallbackHolder.h"
#include "foundation/JsonValue.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"
#include "policy/ExpressionToken.h"
#include "policy/Operator.h"

namespace zel {

class PatternComparer;

// The registry of expression operators and the engine of the white-list conditions: infix
// text to a postfix list (a shunting-yard variant), and the stack evaluation of such a list.
// Operators are registered at construction, so the manager has no lock: once a caller holds
// it, it is only read. Cached postfix lists point at its operators, so it outlives every
// cache (it is released after the filter managers).
class OperatorManager : public Singleton {
 public:
  static OperatorManager* GetInstance();

  OperatorManager();
  ~OperatorManager() override = default;
  void OnRelease() override {}

  // Registers the operators while none is registered.
  void RegisterOperators();
  // Ownership passes; false (and the operator deleted) when its symbol is registered.
  bool AddOperator(Operator* op);
  // The operators, longest symbol first.
  const std::vector<std::unique_ptr<Operator>>& GetOperators() const { return operators_; }
  const Operator* GetEmptyOperator() const { return &emptyOperator_; }
  // The registered operator of that symbol, or null.
  const Operator* FindRegistered(const std::string& symbol) const;

  // The operator whose symbol begins text at position, the longest first; null when none.
  const Operator* FindOperator(const std::string& text, size_t position) const;
  // The length of the operand at position: up to a blank, a parenthesis or a non-letter
  // operator.
  size_t FindOperandEnd(const std::string& text, size_t position) const;
  static std::string NormalizeExpression(const std::string& expression);
  // The JSON value of the text, or the text itself as a string.
  static JsonValue ParseOperand(const std::string& text);

  // True when out holds at least one token. Parenthesis errors are logged, not fatal.
  bool InfixToPostFix(const std::string& expression, PostfixList& out) const;
  // Puts a list marker before the last token when it bounds an operand list.
  void InsertListMarker(PostfixList& out) const;

  // The resolver is called with the address of each operator's operand array (a JsonValue)
  // before the operator runs; it may replace elements and returns 1 + the index of the
  // operand it supplied, or 0. comparer null: plain pattern comparison.
  JsonValue& EvaluatePostfix(JsonValue& out, const PostfixList& postfix,
                             const CallbackHolder& resolver, PatternComparer* comparer) const;
  // Converts expression once per cache and evaluates the cached list; a failed conversion
  // gives null and is not cached.
  JsonValue& Evaluate(PostfixCache& cache, JsonValue& out, const std::string& expression,
                      const CallbackHolder& resolver, PatternComparer* comparer) const;

 private:
  void RebuildLeadCharacters();
  bool IsLeadCharacter(char c) const { return leads_.find(c) != std::string::npos; }
  bool IsNonLetterLead(char c) const { return nonLetterLeads_.find(c) != std::string::npos; }

  std::vector<std::unique_ptr<Operator>> operators_;
  Operator emptyOperator_{kOperatorMarker, 0, "", ""};
  std::string leads_;
  std::string nonLetterLeads_;
};

}  // namespace zel
