/*
 * Walks a raw SMBIOS table structure by structure, each one a formatted area of stated length
 * followed by its strings, up to the first type-1 structure, whose UUID becomes text. Lengths are
 * checked against the bytes left before they are relied on.
 */
#include "platform/SmbiosParser.h"

#include <cstdio>

namespace zel {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kMinStructure = 4;
// The UUID's 16 bytes start at offset 8 and end at 0x18, so a shorter structure cannot hold it
// whole.
constexpr size_t kSystemInfoMinLength = 0x18;
constexpr size_t kUuidOffset = 8;

std::string FormatUuid(const u8* s) {
  bool allZero = true;
  bool allOnes = true;
  for (size_t i = 0; i < 16; ++i) {
    allZero = allZero && s[kUuidOffset + i] == 0x00;
    allOnes = allOnes && s[kUuidOffset + i] == 0xFF;
  }
  // Firmware writes these when it has no UUID to give.
  if (allZero || allOnes) return {};
  char text[40] = {};
  // Bytes 33 22 11 00 at s[8] to s[11] print as 00112233; the last eight bytes print in stored
  // order.
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", s[11],
                s[10], s[9], s[8], s[13], s[12], s[15], s[14], s[16], s[17], s[18], s[19], s[20],
                s[21], s[22], s[23]);
  return text;
}

}  // namespace

std::string FindSmbiosSystemUuid(const u8* data, size_t size) {
  if (data == nullptr || size < kHeaderSize) return {};
  size_t pos = kHeaderSize;
  // pos stays at or below size, so the subtraction cannot wrap.
  while (size - pos >= kMinStructure) {
    const u8 type = data[pos];
    const size_t length = data[pos + 1];
    if (length < kMinStructure) return {};
    if (type == 1) {
      if (length < kSystemInfoMinLength || length > size - pos) return {};
      return FormatUuid(data + pos);
    }
    if (length > size - pos) return {};
    pos += length;
    // The string set ends with two NUL bytes; without them the table is cut short.
    size_t end = pos;
    while (end + 1 < size && !(data[end] == 0 && data[end + 1] == 0)) ++end;
    if (end + 1 >= size) return {};
    pos = end + 2;
  }
  return {};
}

}  // namespace zel
