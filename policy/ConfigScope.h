#pragma once

#include "foundation/Types.h"

namespace zel {

// The three key stores of the configuration manager. Any other number is invalid: reads give
// null or the caller's default, writes change nothing.
enum ConfigScope : i32 {
  // In memory only: never given a file, so never read from or written to one.
  kConfigScopeLocal = 0,
  // Built-in defaults, replaced by the values of "ZelSDKGlobal.config" in the data folder.
  kConfigScopeGlobal = 1,
  // Values of this process (switches, the decided environment, cached derived values).
  kConfigScopeRuntime = 2,
};

inline bool IsValidConfigScope(i32 scope) {
  return scope >= kConfigScopeLocal && scope <= kConfigScopeRuntime;
}

}  // namespace zel
