#pragma once

#include <cstddef>
#include <string>

#include "foundation/Types.h"

// Pure readers of the raw answers that the device-identity sources give; no platform calls,
// so they can be tested (and fuzzed) over any byte buffer.
namespace zel {

// The text without leading and trailing space, tab, line feed, vertical tab, form feed and
// carriage return.
std::wstring TrimWhitespace(const std::wstring& text);

// Serial number of a STORAGE_DEVICE_DESCRIPTOR of size returned bytes: the byte text at
// SerialNumberOffset up to its first NUL or the end of the data, untrimmed, each byte widened
// to one UTF-16 unit. Empty when the offset is 0, lies outside the data, or the data is too
// short to hold the offset field.
std::wstring ParseStorageDeviceSerial(const u8* data, size_t size);

// A registry value's bytes read as UTF-16LE text up to its first NUL or the end of the data
// (a trailing odd byte is dropped).
std::wstring RegistryBytesToText(const u8* data, size_t size);

// A WMI integer read back from its decimal text: digits with an optional leading "-" that fit
// in 32 bits; anything else gives -1.
i32 ParseWmiIndex(const std::wstring& text);

// Root of the volume that holds a folder: the text up to and including its first backslash,
// or "C:\" when it has none.
std::wstring VolumeRootOf(const std::wstring& folder);

}  // namespace zel
