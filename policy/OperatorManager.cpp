#include "policy/OperatorManager.h"

#include <algorithm>

#include "foundation/Log.h"
#include "foundation/SingletonManager.h"
#include "foundation/SingletonNames.h"
#include "foundation/TextUtils.h"
#include "policy/CommaOperator.h"
#include "policy/ComparisionOperatorEqualOperator.h"
#include "policy/ComparisionOperatorNotEqualOperator.h"
#include "policy/InOperator.h"
#include "policy/LeftParenthesisOperator.h"
#include "policy/LogicalAndOperator.h"
#include "policy/LogicalOrOperator.h"
#include "policy/NotInOperator.h"

namespace zel {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// At most 8 characters of text from position, for the conversion's log lines.
std::string Excerpt(const std::string& text, size_t position) {
  // The bounds test also covers npos, which rfind gives when nothing is found; substr would throw
  // for a position past the end.
  return position < text.size() ? text.substr(position, 8) : std::string();
}

}  // namespace

OperatorManager* OperatorManager::GetInstance() {
  return GetSingletonInstance<OperatorManager>(kSingletonGetOrCreate,
                                               kOperatorManagerSingleton.name,
                                               kOperatorManagerSingleton.number);
}

OperatorManager::OperatorManager() { RegisterOperators(); }

void OperatorManager::RegisterOperators() {
  if (!operators_.empty()) return;
  AddOperator(new ComparisionOperatorEqualOperator());
  AddOperator(new InOperator());
  AddOperator(new NotInOperator());
  AddOperator(new ComparisionOperatorNotEqualOperator());
  AddOperator(new LogicalAndOperator());
  AddOperator(new LogicalOrOperator());
  AddOperator(new CommaOperator());
  // Must follow the last registration: FindOperator ignores an operator whose first character is
  // not in leads_.
  RebuildLeadCharacters();
}

bool OperatorManager::AddOperator(Operator* op) {
  std::unique_ptr<Operator> owned(op);
  if (!owned || FindRegistered(owned->GetSymbol())) return false;
  // The number of longer symbols is the insertion index, which keeps lengths descending; among
  // equal lengths the newest comes first. "!in" thus goes ahead of "in".
  size_t longer = 0;
  for (const auto& registered : operators_) {
    if (registered->GetSymbol().size() > owned->GetSymbol().size()) ++longer;
  }
  operators_.insert(operators_.begin() + static_cast<std::ptrdiff_t>(longer), std::move(owned));
  return true;
}

void OperatorManager::RebuildLeadCharacters() {
  leads_.clear();
  nonLetterLeads_.clear();
  for (const auto& op : operators_) {
    const std::string& symbol = op->GetSymbol();
    if (symbol.empty() || leads_.find(symbol[0]) != std::string::npos) continue;
    leads_ += symbol[0];
    // Letters stay out of this set so that FindOperandEnd does not cut an operand such as "main"
    // at its "in".
    if (!IsAsciiLetter(symbol[0])) nonLetterLeads_ += symbol[0];
  }
}

const Operator* OperatorManager::FindRegistered(const std::string& symbol) const {
  for (const auto& op : operators_) {
    if (op->GetSymbol() == symbol) return op.get();
  }
  return nullptr;
}

const Operator* OperatorManager::FindOperator(const std::string& text, size_t position) const {
  if (position >= text.size() || !IsLeadCharacter(text[position])) return nullptr;
  for (const auto& op : operators_) {
    const std::string& symbol = op->GetSymbol();
    if (text.compare(position, symbol.size(), symbol) == 0) return op.get();
  }
  return nullptr;
}

size_t OperatorManager::FindOperandEnd(const std::string& text, size_t position) const {
  size_t at = position;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == ' ' || c == '(' || c == ')') break;
    // A lead character ends the operand only where a whole symbol starts: "a&b" stays one operand,
    // while "a&&b" ends after "a".
    if (IsNonLetterLead(c) && FindOperator(text, at)) break;
  }
  return at - position;
}

std::string OperatorManager::NormalizeExpression(const std::string& expression) {
  // Line breaks vanish without leaving a blank, so the text around them joins. Tabs become blanks
  // before the last step, so that double blanks made from tabs are replaced too.
  std::string text = Trim(expression);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  std::replace(text.begin(), text.end(), '\t', ' ');
  return ReplaceAll(text, "  ", " ");
}

JsonValue OperatorManager::ParseOperand(const std::string& text) {
  JsonValue value;
  if (value.Parse(text)) return value;
  return JsonValue(text);
}

void OperatorManager::InsertListMarker(PostfixList& out) const {
  size_t count = out.size();
  // With fewer than two tokens the list starts at the bottom of the evaluation stack and needs no
  // marker. For "y && x in (a)" the output is y x when "in" is met; the marker goes between them
  // and keeps "in" from taking y.
  if (count < 2 || !out[count - 1].IsOperand() || out[count - 2].IsListMarker()) return;
  out.insert(out.end() - 1, ExpressionToken(GetEmptyOperator()));
}

bool OperatorManager::InfixToPostFix(const std::string& expression, PostfixList& out) const {
  out.clear();
  const std::string text = NormalizeExpression(expression);
  if (text.empty()) return false;

  // Recognised by its address and dropped when popped. It never reaches out, so a local object is
  // enough.
  const LeftParenthesisOperator parenthesis;
  std::vector<const Operator*> stack;
  size_t at = 0;
  while (at < text.size()) {
    if (const Operator* op = FindOperator(text, at)) {
      // A stacked operator that binds as tightly or tighter is written first, which groups equal
      // precedences from the left. "a && b || c" gives a b && c ||, while "a || b && c" gives a b
      // c && ||.
      while (!stack.empty() && stack.back() != &parenthesis &&
             stack.back()->GetPrecedence() <= op->GetPrecedence()) {
        out.emplace_back(stack.back());
        stack.pop_back();
      }
      if (op->GetKind() == kOperatorList) InsertListMarker(out);
      // A comma only flushes tighter operators. It is not stacked, so its neighbours simply follow
      // each other in out as separate operands.
      if (op->GetSymbol() != ",") stack.push_back(op);
      at += op->GetSymbol().size();
      continue;
    }
    char c = text[at];
    if (c == '(') {
      stack.push_back(&parenthesis);
      ++at;
    } else if (c == ')') {
      bool matched = false;
      while (!stack.empty()) {
        const Operator* top = stack.back();
        stack.pop_back();
        if (top == &parenthesis) {
          matched = true;
          break;
        }
        out.emplace_back(top);
      }
      // Without a match the loop has already moved the whole stack to out, and conversion goes on
      // behind the parenthesis.
      if (!matched) {
        ZEL_LOG(kLogWarn, "Parenthesis mismatch at %s", Excerpt(text, at).c_str());
      }
      ++at;
    } else {
      size_t length = FindOperandEnd(text, at);
      // Only a blank gives length zero here, as operators and parentheses were handled above.
      // Stepping over it keeps the loop moving.
      if (length == 0) {
        ++at;
      } else {
        out.emplace_back(ParseOperand(text.substr(at, length)));
        at += length;
      }
    }
  }
  while (!stack.empty()) {
    const Operator* top = stack.back();
    stack.pop_back();
    if (top == &parenthesis) {
      ZEL_LOG(kLogWarn, "Unexpected left parenthesis at %s",
              Excerpt(text, text.rfind('(')).c_str());
      continue;
    }
    out.emplace_back(top);
  }
  ZEL_LOG(kLogDev, "InfixToPostFix:\r\ninfix: %s\r\npostfix: %s", expression.c_str(),
          PostfixToText(out).c_str());
  return !out.empty();
}

JsonValue& OperatorManager::EvaluatePostfix(JsonValue& out, const PostfixList& postfix,
                                            const CallbackHolder& resolver,
                                            PatternComparer* comparer) const {
  const Operator* equal = FindRegistered("==");
  std::vector<ExpressionToken> stack;
  for (const ExpressionToken& token : postfix) {
    if (token.IsOperand() || token.IsListMarker()) {
      stack.push_back(token);
      continue;
    }
    const i32 kind = token.op->GetKind();
    std::vector<JsonValue> taken;
    if (kind != kOperatorMarker) {
      while (!stack.empty() && !stack.back().IsListMarker()) {
        taken.push_back(std::move(stack.back().value));
        stack.pop_back();
        if (kind > 0 && static_cast<i32>(taken.size()) == kind) break;
      }
      if (kind < 0 && !stack.empty()) stack.pop_back();  // the list marker
    }
    if (kind > 0 && static_cast<i32>(taken.size()) < kind) {
      ZEL_LOG(kLogWarn, "No matching operands for: %s", token.op->GetSymbol().c_str());
      continue;
    }
    JsonValue operands;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) operands.Insert(*it, -1, false);
    OperatorContext context;
    context.equal = equal;
    context.comparer = comparer;
    if (resolver.IsSet()) context.resolvedIndex = resolver.Invoke(&operands) - 1;
    ExpressionToken result;
    token.op->Evaluate(result.value, operands, context);
    stack.push_back(std::move(result));
  }
  while (!stack.empty() && stack.back().IsListMarker()) stack.pop_back();
  if (stack.empty()) {
    out.Reset();
  } else {
    out = std::move(stack.back().value);
  }
  return out;
}

JsonValue& OperatorManager::Evaluate(PostfixCache& cache, JsonValue& out,
                                     const std::string& expression,
                                     const CallbackHolder& resolver,
                                     PatternComparer* comparer) const {
  out.Reset();
  if (expression.empty()) return out;
  auto found = cache.find(expression);
  if (found == cache.end()) {
    PostfixList postfix;
    if (!InfixToPostFix(expression, postfix)) return out;
    // The key is the expression as passed in, before normalizing, so spellings that differ only in
    // blanks are converted and stored separately.
    found = cache.emplace(expression, std::move(postfix)).first;
  }
  return EvaluatePostfix(out, found->second, resolver, comparer);
}

}  // namespace zel
