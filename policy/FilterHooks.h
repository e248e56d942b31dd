#pragma once

#include <string>

#include "foundation/JsonValue.h"

namespace zel {

// What the white-list filter asks of the layer above it. The core sets the table at
// start-up; unset entries answer as if nothing were being tested.
struct FilterHooks {
  // The testing flags in force for a product key (as the testing manager keeps them, only the
  // flags that differ from their defaults), or null. The filter takes "Testing_WhitelistFolder"
  // and "Testing_EnableWhitelistDownload" from here alone, never from an event: a host can put
  // anything into its events.
  JsonValue (*getTestingFlags)(const std::string& productKey) = nullptr;
};

// Replaces the table and returns the one before; a default table clears it. Any thread.
FilterHooks SetFilterHooks(FilterHooks hooks);
FilterHooks GetFilterHooks();

}  // namespace zel
