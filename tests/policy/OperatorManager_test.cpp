/*
 * Tests the expression engine in its two stages: InfixToPostFix turns an infix text into a list of
 * postfix tokens, and Evaluate runs such a list, keeping it in the caller's PostfixCache and
 * letting an optional resolver replace an operand by its value. The helper Postfix renders a token
 * list as plain text for the conversion tables, and StubResolver looks operands up in a JSON
 * event. Each test makes its own OperatorManager, so no registered operator or cached list carries
 * over from one to the next.
 */
#include "policy/OperatorManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/CallbackHolder.h"
#include "policy/CommaOperator.h"
#include "policy/WhitelistPattern.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using test::LogCapture;
using test::ParseJson;

// The tokens joined by blanks: a string operand as its text, another operand as JSON, an
// operator as its symbol, the list marker as "[]".
std::string Postfix(const OperatorManager& manager, const std::string& expression) {
  PostfixList postfix;
  // The result is not looked at, so an expression with a parenthesis error still shows the tokens
  // it produced.
  manager.InfixToPostFix(expression, postfix);
  std::string text;
  for (const ExpressionToken& token : postfix) {
    if (!text.empty()) text += ' ';
    if (token.IsListMarker()) {
      text += "[]";
    } else if (token.op) {
      text += token.op->GetSymbol();
    } else if (token.value.AsString().empty()) {
      // Reached by numbers, booleans and null, whose AsString() is empty. An empty string operand
      // comes here too and appears as its JSON text, a pair of quotes.
      text += token.value.ToText().ToString();
    } else {
      text += token.value.AsString();
    }
  }
  return text;
}

// Resolves the first operand that is a non-empty text and no pattern from a plain event, as
// the white-list resolver does without entitlement data.
struct StubResolver {
  // Must be set before Evaluate runs, since lookups go straight to it.
  JsonValue event;
  int calls = 0;

  // Gets both objects as plain addresses and changes the operand array in place. The result is the
  // position of the replaced operand counted from 1, or 0 when none was replaced: for "fail.* ==
  // status" the pattern is passed over, "status" is looked up and 2 is returned.
  static int Resolve(u64 self, u64 operandsAddress) {
    auto* resolver = reinterpret_cast<StubResolver*>(self);
    ++resolver->calls;
    JsonValue& operands = *reinterpret_cast<JsonValue*>(operandsAddress);
    for (int i = 0; i < operands.Size(); ++i) {
      std::string text = operands.At(i).AsString();
      // Numbers and booleans have no text and are skipped as well, so "5 == 5.0" is compared
      // without any lookup.
      if (text.empty() || AnalysePattern(text) != 0) continue;
      operands[i] = resolver->event.GetPath(text);
      return i + 1;
    }
    return 0;
  }
  // The holder keeps the address of this object, so the resolver must live until the evaluation is
  // over.
  CallbackHolder Holder() { return CallbackHolder::FromMember(&Resolve, this); }
};

TEST(OperatorManager, RegistersLongestSymbolFirst) {
  OperatorManager manager;
  std::vector<std::string> symbols;
  for (const auto& op : manager.GetOperators()) symbols.push_back(op->GetSymbol());
  // Lengths fall from 3 through 2 to 1, and the comparison also fixes the order among the five
  // symbols of two characters.
  EXPECT_EQ(symbols, (std::vector<std::string>{"!in", "||", "&&", "!=", "in", "==", ","}));
  // The comma is registered already, so a second operator with the same symbol is refused.
  EXPECT_FALSE(manager.AddOperator(new CommaOperator()));
}

TEST(OperatorManager, NamesKindsAndPrecedences) {
  OperatorManager manager;
  struct Case {
    const char* symbol;
    // 2 marks an operator that needs two operands, -2 a list operator that takes however many
    // there are.
    i32 kind;
    // The smaller number binds tighter: && with 14 goes before || with 15, so "a || b && c"
    // becomes "a b c && ||".
    u32 precedence;
    const char* name;
  } cases[] = {
      {",", 2, 17, "Comma"},
      {"&&", 2, 14, "LogicalAnd"},
      {"||", 2, 15, "LogicalOr"},
      {"==", 2, 10, "Equal comparision"},
      {"!=", 2, 10, "Not Equal comparision"},
      {"in", -2, 4, "'in' comparision in a list"},
      {"!in", -2, 4, "'!in' comparision not in a list"},
  };
  for (const Case& c : cases) {
    const Operator* op = manager.FindRegistered(c.symbol);
    ASSERT_NE(op, nullptr) << c.symbol;
    EXPECT_EQ(op->GetKind(), c.kind) << c.symbol;
    EXPECT_EQ(op->GetPrecedence(), c.precedence) << c.symbol;
    EXPECT_EQ(op->GetName(), c.name) << c.symbol;
  }
  EXPECT_EQ(manager.GetEmptyOperator()->GetSymbol(), "");
  EXPECT_EQ(manager.GetEmptyOperator()->GetKind(), 0);
}

// Commas and parentheses only separate and group; neither reaches the postfix text. Operators of
// equal precedence go left to right, so "a == b == c" compares the first pair before c. An "in"
// that opens the expression gets no list marker, as there is nothing below its operands to
// protect. A lone "!" is no operator, which leaves "a!b" as one operand.
TEST(OperatorManager, InfixToPostfixTable) {
  OperatorManager manager;
  struct Case {
    const char* infix;
    const char* postfix;
  } cases[] = {
      {"a == b && c == d", "a b == c d == &&"},
      {"status in (success, failure)", "status success failure in"},
      // The list marker keeps "in" to y, 2 and 3.
      {"x == 1 || y in (2, 3)", "x 1 == [] y 2 3 in ||"},
      {"x !in (1,2)", "x 1 2 !in"},
      {"a || b && c", "a b c && ||"},
      {"a && b || c", "a b && c ||"},
      {"a == b == c", "a b == c =="},
      {"((a == b) && (c != d)) || e", "a b == c d != && e ||"},
      {"a in (b) && c in (d)", "a b in [] c d in &&"},
      {"a!=b", "a b !="},
      {"a!b == c", "a!b c =="},
      {"  a\t==\r\n b  ", "a b =="},
      // Operands parse as JSON when they can; quotes make a string.
      {"n == 5 && f == true && z == null", "n 5 == f true == && z null == &&"},
      {"\"quoted\" == x", "quoted x =="},
      // "in" is an operator wherever an operand would begin with it; quotes keep it a value.
      {"index == 1", "dex in 1 =="},
      {"\"index\" == 1", "index 1 =="},
      {"x == index", "x dex in =="},
      // Parenthesis errors are logged and the rest still converts.
      {"(a == b", "a b =="},
      {"a == b)", "a b =="},
      {"== b", "b =="},
  };
  for (const Case& c : cases) EXPECT_EQ(Postfix(manager, c.infix), c.postfix) << c.infix;
}

TEST(OperatorManager, PostfixTextIsEachTokenAndABlank) {
  OperatorManager manager;
  PostfixList postfix;
  ASSERT_TRUE(manager.InfixToPostFix("a == b && c == 5", postfix));
  // Text operands keep their JSON quotes and the number 5 has none, so the two kinds stay
  // distinguishable. The last token is followed by a blank as well.
  EXPECT_EQ(PostfixToText(postfix), "\"a\" \"b\" == \"c\" 5 == && ");
}

TEST(OperatorManager, BlanksSplitAQuotedValue) {
  OperatorManager manager;
  PostfixList postfix;
  ASSERT_TRUE(manager.InfixToPostFix("x == \"hello world\"", postfix));
  // x, two halves of the quoted text and the operator. Neither half is valid JSON, so each stays a
  // string with its single quote mark; quotes keep operator symbols out of a value, but not
  // blanks.
  ASSERT_EQ(postfix.size(), 4u);
  EXPECT_EQ(postfix[1].value.AsString(), "\"hello");
  EXPECT_EQ(postfix[2].value.AsString(), "world\"");
}

TEST(OperatorManager, EmptyExpressionFails) {
  OperatorManager manager;
  PostfixList postfix;
  EXPECT_FALSE(manager.InfixToPostFix("", postfix));
  // Text made up of blanks, tabs and line ends counts as empty.
  EXPECT_FALSE(manager.InfixToPostFix(" \t\r\n ", postfix));
  EXPECT_TRUE(postfix.empty());
}

TEST(OperatorManager, ParenthesisErrorsAreLogged) {
  OperatorManager manager;
  LogCapture log;
  Postfix(manager, "(a == b");
  Postfix(manager, "a == b)");
  EXPECT_TRUE(log.Has("Unexpected left parenthesis at (a == b")) << log.Text();
  EXPECT_TRUE(log.Has("Parenthesis mismatch at )")) << log.Text();
  // The result is logged even after the error, since the conversion carries on to the end.
  EXPECT_TRUE(log.Has("InfixToPostFix:\r\ninfix: (a == b\r\npostfix: ")) << log.Text();
}

TEST(OperatorManager, EvaluationTable) {
  OperatorManager manager;
  StubResolver resolver;
  // "star", "bang" and "regexy" hold values that look like patterns themselves. If a looked-up
  // ".*" were used as the pattern, "star == success" would be true; the table expects false.
  resolver.event = ParseJson(R"({"status": "failure", "type": "click", "n": 5, "flag": true,
      "dotted": {"x": "y"}, "star": ".*", "bang": "!x", "empty": "", "regexy": "fail(ure)?",
      "obj": {"a": 1}})");
  struct Case {
    const char* expression;
    const char* expected;  // JSON text of the result
  } cases[] = {
      {"status == failure", "true"},
      {"status == success", "false"},
      {"status != success", "true"},
      {"status != failure", "false"},
      {"status in (success, failure)", "true"},
      {"status in (success, other)", "false"},
      {"status !in (success, failure)", "false"},
      {"status !in (success)", "true"},
      {"status == fail.*", "true"},
      {"status == FAIL.*", "true"},   // a regular expression ignores case
      {"status == FAILURE", "false"}, // an exact text does not
      {"status == !success", "true"},
      {"status == !failure", "false"},
      {"status in (succ.*, fail.*)", "true"},
      {"type == click && status == failure", "true"},
      {"type == click && status == success", "false"},
      {"type == tap || status == failure", "true"},
      {"x == 1 || status in (2, failure)", "true"},
      {"(type == tap || type == click) && status == failure", "true"},
      {"n == 5", "true"},
      {"n == 5.0", "true"},
      {"n == 6", "false"},
      {"5 == 5.0", "true"},
      {"flag == true", "true"},
      {"dotted.x == y", "true"},
      {"missing == x", "false"},
      {"missing != x", "true"},
      {"obj == .*", "true"},
      // The resolver's value is the text even when it looks like a pattern.
      {"star == success", "false"},
      {"bang == success", "false"},
      {"regexy == failure", "false"},
      {"star == .*", "true"},
      // A pattern first: the value after it is still the one looked up.
      {"fail.* == status", "true"},
      {"!failure == status", "false"},
      // The first text is looked up, whichever side it is on.
      {"failure == status", "false"},
      // Missing operands of a binary operator: nothing is pushed.
      {"== b", "null"},
      {"in", "false"},  // a list operator takes what there is
  };
  // As an example, "x == 1 || status in (2, failure)": x is not in the event, so the first
  // comparison is false; status is looked up as "failure", which is in the list, so || gives true.
  for (const Case& c : cases) {
    // A cache of its own for each row, so no row depends on a list converted for another.
    PostfixCache cache;
    JsonValue out;
    manager.Evaluate(cache, out, c.expression, resolver.Holder(), nullptr);
    // Null is kept apart from false: "== b" pushes no result at all, while "in" without operands
    // does push false, and AsBool() would not show the difference.
    std::string text = out.IsNull() ? "null" : out.ToText().ToString();
    EXPECT_EQ(text, c.expected) << c.expression;
  }
}

TEST(OperatorManager, MissingOperandsAreLogged) {
  OperatorManager manager;
  LogCapture log;
  PostfixCache cache;
  // Starts as true, so a null afterwards proves that Evaluate cleared it.
  JsonValue out(true);
  // An empty holder means no lookup. Only one operand is there, and == needs two.
  manager.Evaluate(cache, out, "== b", CallbackHolder(), nullptr);
  EXPECT_TRUE(out.IsNull());
  EXPECT_TRUE(log.Has("No matching operands for: ==")) << log.Text();
}

TEST(OperatorManager, WithoutResolverTheSecondOperandMayBeThePattern) {
  OperatorManager manager;
  // With no resolver both sides are taken as written. Exact text respects case, so abc differs
  // from ABC, and "x == !y" holds because x is something other than y.
  struct Case {
    const char* expression;
    bool expected;
  } cases[] = {
      {"abc == a.*", true},   // the second looks like a pattern: it is the pattern
      {"a.* == abc", true},
      {"abc == abc", true},
      {"abc == ABC", false},
      {"x == !y", true},
      {"\"\" == \"\"", true},
  };
  for (const Case& c : cases) {
    PostfixCache cache;
    JsonValue out;
    manager.Evaluate(cache, out, c.expression, CallbackHolder(), nullptr);
    EXPECT_EQ(out.AsBool(), c.expected) << c.expression;
  }
}

TEST(OperatorManager, EachExpressionIsConvertedOncePerCache) {
  OperatorManager manager;
  StubResolver resolver;
  resolver.event = ParseJson(R"({"status": "ok"})");
  LogCapture log;
  PostfixCache cache;
  JsonValue first;
  JsonValue second;
  manager.Evaluate(cache, first, "status == ok", resolver.Holder(), nullptr);
  manager.Evaluate(cache, second, "status == ok", resolver.Holder(), nullptr);
  EXPECT_TRUE(first.AsBool());
  EXPECT_TRUE(second.AsBool());
  EXPECT_EQ(cache.size(), 1u);
  // Each conversion writes one such line, so a single line after two evaluations means that the
  // second took its list from the cache.
  EXPECT_EQ(log.Matching("InfixToPostFix:").size(), 1u);
  // A failed conversion is not kept.
  JsonValue none;
  manager.Evaluate(cache, none, "   ", resolver.Holder(), nullptr);
  EXPECT_TRUE(none.IsNull());
  // Still only "status == ok". The blank expression left no entry that a later call could mistake
  // for a converted one.
  EXPECT_EQ(cache.size(), 1u);
}

TEST(OperatorManager, ResolverSeesEveryOperatorsOperands) {
  OperatorManager manager;
  StubResolver resolver;
  // The members are texts while the literals 1 and 3 parse as numbers; they are expected to
  // compare as equal all the same.
  resolver.event = ParseJson(R"({"a": "1", "c": "3"})");
  PostfixCache cache;
  JsonValue out;
  manager.Evaluate(cache, out, "a == 1 && c == 3", resolver.Holder(), nullptr);
  EXPECT_TRUE(out.AsBool());
  // Once for each == and once for &&. The operands of && are the two boolean results, in which the
  // resolver finds nothing to replace, but it is asked nevertheless.
  EXPECT_EQ(resolver.calls, 3);
}

}  // namespace
}  // namespace zel
