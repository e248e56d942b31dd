/*
 * Turns raw bytes and texts that came from the platform into plain values, keeping no state
 * between calls. Input that does not fit gives a fixed answer instead of an error: an empty text,
 * -1 or the root of drive C. Reads from a byte buffer are checked against its size first.
 */
#include "platform/DeviceIdentityParsers.h"

namespace zel {
namespace {

// Offset of STORAGE_DEVICE_DESCRIPTOR::SerialNumberOffset (after Version, Size, four flag
// bytes, and the vendor, product and revision offsets).
constexpr size_t kSerialNumberOffsetField = 24;

bool IsTrimmed(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

std::wstring TrimWhitespace(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::wstring ParseStorageDeviceSerial(const u8* data, size_t size) {
  if (data == nullptr || size < kSerialNumberOffsetField + 4) return {};
  const u8* field = data + kSerialNumberOffsetField;
  // Put together byte by byte as little-endian, so data needs no alignment: bytes 10 01 00 00 give
  // 0x110, which is 272.
  const size_t offset = static_cast<size_t>(field[0]) | (static_cast<size_t>(field[1]) << 8) |
                        (static_cast<size_t>(field[2]) << 16) |
                        (static_cast<size_t>(field[3]) << 24);
  if (offset == 0 || offset >= size) return {};
  std::wstring serial;
  for (size_t i = offset; i < size && data[i] != 0; ++i) serial.push_back(wchar_t(data[i]));
  return serial;
}

std::wstring RegistryBytesToText(const u8* data, size_t size) {
  std::wstring text;
  if (data == nullptr) return text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

i32 ParseWmiIndex(const std::wstring& text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == L'-';
  if (negative) i = 1;
  if (i == text.size()) return -1;
  i64 value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return -1;
    value = value * 10 + (text[i] - L'0');
    // Checked after each digit, so value cannot overflow however long the text is. 0x80000000
    // itself passes here because "-2147483648" needs it; without the sign it is refused below.
    if (value > 0x80000000LL) return -1;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) return -1;
  return static_cast<i32>(value);
}

std::wstring VolumeRootOf(const std::wstring& folder) {
  // For "D:\Windows" the backslash is at index 2, so three characters, "D:\", are returned.
  const size_t slash = folder.find(L'\\');
  if (slash == std::wstring::npos) return L"C:\\";
  return folder.substr(0, slash + 1);
}

}  // namespace zel
