#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// SHA-256 of length bytes as 64 upper-case hexadecimal characters, high nibble first. Null
// bytes or a length below 1 give 64 "0" characters: nothing is hashed, so callers can tell
// "no input" from the digest of an empty input.
std::string Sha256Hex(const void* bytes, i32 length);

// Hash of the text's UTF-16LE bytes without terminator; empty text gives 64 "0" characters.
std::string Sha256HexOfWide(const std::wstring& text);

}  // namespace zel
