#pragma once

#include <string>

namespace zel {

// A new random UUID as 36 lower-case hexadecimal characters in the groups 8-4-4-4-12.
std::string NewUuidString();

}  // namespace zel
