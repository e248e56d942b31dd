// libFuzzer target for the condition expressions of the white-list filter, built natively:
// infix text to postfix and the stack evaluation, with a resolver that maps operands to
// fuzzer-chosen JSON. Checks that a cached evaluation equals a fresh one, and that the
// cached regular-expression matchers give what a fresh compile gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/CallbackHolder.h"
#include "foundation/JsonValue.h"
#include "policy/OperatorManager.h"
#include "policy/PatternComparer.h"
#include "policy/RegexMatcherCache.h"
#include "policy/WhitelistPattern.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The first operand that is a non-empty text becomes values[text] when values has that
// member, else values itself.
struct Resolver {
  const zel::JsonValue* values;

  static int Resolve(zel::u64 self, zel::u64 operandsAddress) {
    const zel::JsonValue& values = *reinterpret_cast<Resolver*>(self)->values;
    zel::JsonValue& operands = *reinterpret_cast<zel::JsonValue*>(operandsAddress);
    for (int i = 0; i < operands.Size(); ++i) {
      std::string text = operands.At(i).AsString();
      if (text.empty()) continue;
      operands[i] = values.HasMember(text) ? values.GetMember(text) : values;
      return i + 1;
    }
    return 0;
  }
};

class CachingComparer : public zel::PatternComparer {
 public:
  bool ComparePattern(const std::string& pattern, const std::string& text) override {
    return zel::MatchPattern(pattern, text, &cache_);
  }

 private:
  zel::RegexMatcherCache cache_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The expression up to the first NUL, the operands' JSON after it.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string expression = input.substr(0, split);
  zel::JsonValue values;
  if (split != std::string::npos && !values.Parse(input.substr(split + 1))) {
    values = zel::JsonValue(input.substr(split + 1));
  }

  static zel::OperatorManager manager;
  Resolver resolver{&values};
  zel::CallbackHolder holder = zel::CallbackHolder::FromMember(&Resolver::Resolve, &resolver);

  zel::PostfixList fresh;
  bool converted = manager.InfixToPostFix(expression, fresh);
  Check(converted == !fresh.empty());
  zel::JsonValue freshResult;
  if (converted) manager.EvaluatePostfix(freshResult, fresh, holder, nullptr);

  CachingComparer comparer;
  zel::PostfixCache cache;
  zel::JsonValue first;
  zel::JsonValue second;
  manager.Evaluate(cache, first, expression, holder, &comparer);
  manager.Evaluate(cache, second, expression, holder, &comparer);
  Check(cache.size() == (converted && !expression.empty() ? 1u : 0u));
  Check(first == second);
  Check(first == freshResult);
  return 0;
}
