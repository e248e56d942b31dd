#pragma once

#include "foundation/Types.h"

namespace zel {

// Whether an address lies in an executable section of a module loaded in this process.
// Test callbacks arrive as hexadecimal text; only such an address is ever called.
bool IsExecutableModuleAddress(u64 address);

}  // namespace zel
