/*
 * Builds a small ZIP archive in memory as a byte string that a test can then write to disk. Each
 * entry's local header and data go straight into the output, while its central directory record
 * collects in a second string that is appended after the last entry and closed by the end record.
 * Names are copied as given, so an entry may climb out of its folder or repeat another.
 */
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

#include "foundation/Types.h"

namespace zel::test {

// Writes small ZIP archives with stored entries, for names and damage no zip tool makes.
struct ArchiveEntry {
  std::string name;
  std::string data;
  bool damageCrc = false;
  // DOS time keeps seconds in two-second steps, so 6 is stored as 3 and an odd second could not be
  // expressed.
  u16 dosTime = (13 << 11) | (4 << 5) | (6 / 2);        // 13:04:06
  u16 dosDate = ((2020 - 1980) << 9) | (1 << 5) | 2;    // 2020-01-02
};

inline void Put16(std::string& out, u32 value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
inline void Put32(std::string& out, u32 value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

inline std::string MakeStoredArchive(const std::vector<ArchiveEntry>& entries) {
  std::string out, central;
  for (const ArchiveEntry& entry : entries) {
    u32 crc = static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                     static_cast<uInt>(entry.data.size())));
    // The changed value goes into both headers, so they agree with each other and only the data
    // contradicts them.
    if (entry.damageCrc) crc ^= 0x5A5A5A5A;
    // Taken before the header is appended, because the central record must point at its start.
    // After a first entry "a.txt" holding one byte, the next offset is 30 + 5 + 1 = 36.
    const u32 offset = static_cast<u32>(out.size());
    const u32 size = static_cast<u32>(entry.data.size());
    // Local header.
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0x0800);  // UTF-8 names
    Put16(out, 0);       // stored
    Put16(out, entry.dosTime);
    Put16(out, entry.dosDate);
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<u32>(entry.name.size()));
    Put16(out, 0);
    out += entry.name;
    out += entry.data;
    // Central directory record.
    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0x0800);
    Put16(central, 0);
    Put16(central, entry.dosTime);
    Put16(central, entry.dosDate);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, static_cast<u32>(entry.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += entry.name;
  }
  const u32 centralOffset = static_cast<u32>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<u32>(entries.size()));
  Put16(out, static_cast<u32>(entries.size()));
  Put32(out, static_cast<u32>(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

}  // namespace zel::test
