#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

class Operator;
class PatternComparer;

enum OperatorKind : i32 {
  // A parenthesis or the list marker; never evaluated.
  kOperatorMarker = 0,
  // Two operands.
  kOperatorBinary = 2,
  // One value followed by a list, down to the list marker.
  kOperatorList = -2,
};

// What an operator sees besides its operands.
struct OperatorContext {
  // The registry's "==", which "!=" and "in" build on; null when none is registered. Handed
  // in so that operators never reach up into the registry that owns them.
  const Operator* equal = nullptr;
  // Null: the plain pattern comparison without reference lists.
  PatternComparer* comparer = nullptr;
  // The operand the resolver supplied, or -1. A supplied value came from the event, so it is
  // always the text of a comparison, never the pattern.
  int resolvedIndex = -1;
};

// One operator of the condition expressions. A smaller precedence binds tighter.
class Operator {
 public:
  Operator(i32 kind, u32 precedence, std::string symbol, std::string name);
  virtual ~Operator() = default;
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  // The result into out; the base gives null.
  virtual JsonValue& Evaluate(JsonValue& out, const JsonValue& operands,
                              const OperatorContext& context) const;
  virtual const std::string& GetSymbol() const { return symbol_; }
  // The name, or the symbol when the name is empty.
  virtual const std::string& GetName() const { return name_.empty() ? symbol_ : name_; }
  virtual u32 GetPrecedence() const { return precedence_; }
  i32 GetKind() const { return kind_; }

 private:
  const i32 kind_;
  const u32 precedence_;
  const std::string symbol_;
  const std::string name_;
};

}  // namespace zel
