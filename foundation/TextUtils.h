#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "foundation/Types.h"

namespace zel {

// Appends the non-empty pieces of text between separator bytes; returns how many it appended.
// A negative maxCuts splits everywhere; after maxCuts cuts the rest is one piece. The start
// argument is kept for callers and ignored: the scan always begins at the first byte.
int Split(std::vector<std::string>& out, const std::string& text, const std::string& separators,
          size_t start = 0, int maxCuts = -1);

// Removes blanks, tabs, CR and LF at either end.
std::string Trim(const std::string& text);

// ASCII-only case mapping; other bytes and UTF-16 units are kept.
std::string ToLower(const std::string& text);
std::wstring ToLower(const std::wstring& text);
std::string ToUpper(const std::string& text);

// en_us -> en-US, with the lower-case first piece stored into language. No piece: "" and
// language is left as it was.
std::string NormalizeLocale(const std::string& text, std::string& language);

// Replaces every occurrence of from; inserted text is never searched again.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// Converts through a text stream with default formatting: decimal text for numbers.
template <typename From, typename To>
bool TryParse(const From& value, To& result) {
  std::stringstream stream;
  if (!(stream << value)) return false;
  return static_cast<bool>(stream >> result);
}

// Decimal 16-bit number from wide text; leading white space skipped, trailing text ignored.
bool TryParseUInt16(const std::wstring& text, u16& result);

// HEXADECIMAL 64-bit number (1f gives 31); result is 0 when nothing was read.
bool TryParseUInt64(const std::string& text, u64& result);

}  // namespace zel
