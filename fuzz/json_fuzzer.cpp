// libFuzzer target for the JSON value that reads every host's message data, built natively:
// arbitrary bytes are parsed; what parses is written and parsed again, and must come back
// equal, and its text must then stay the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/JsonValue.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zel::JsonValue value;
  if (!value.Parse(std::string(reinterpret_cast<const char*>(data), size))) return 0;

  const std::string text = value.ToText().ToString();
  zel::JsonValue again;
  Check(again.Parse(text));
  Check(again == value);
  Check(value == again);
  Check(again.ToText().ToString() == text);

  // A deep copy compares equal and writes the same text.
  zel::JsonValue copy = value;
  Check(copy == value);
  Check(copy.ToText().ToString() == text);
  return 0;
}
