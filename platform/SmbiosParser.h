#pragma once

#include <cstddef>
#include <string>

#include "foundation/Types.h"

namespace zel {

// The system UUID of the first type-1 (System Information) structure in a raw 'RSMB' firmware
// table (8-byte header, then the structures), as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" with
// the first three fields read little-endian. Empty when the table has no usable type-1
// structure, when its UUID is all 00 or all FF bytes, or when a malformed structure ends the
// walk. Never reads outside [data, data + size).
std::string FindSmbiosSystemUuid(const u8* data, size_t size);

}  // namespace zel
