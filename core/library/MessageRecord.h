#pragma once

#include <string>

#include "foundation/JsonValue.h"

namespace zel {

// The argument of every message operation; lives on the stack of one call. The operation
// reads the input and fills the output (adds members or replaces it); "_returnCode" is added
// after it returns.
struct MessageRecord {
  std::string name;
  JsonValue input;   // null for empty data or data that is not JSON
  JsonValue output;  // null at first
};

}  // namespace zel
