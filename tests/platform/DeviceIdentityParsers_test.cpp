#include "platform/DeviceIdentityParsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zel {
namespace {

using Bytes = std::vector<u8>;

// A storage descriptor of the given size with SerialNumberOffset at byte 24.
Bytes Descriptor(size_t size, u32 serialOffset, const std::string& serial = "") {
  Bytes bytes(size, 0);
  for (size_t i = 0; i < 4 && 24 + i < size; ++i) bytes[24 + i] = u8(serialOffset >> (8 * i));
  if (serialOffset != 0 && serialOffset < size) {
    size_t n = std::min(serial.size(), size - serialOffset);
    std::memcpy(&bytes[serialOffset], serial.data(), n);
  }
  return bytes;
}

std::wstring Serial(const Bytes& bytes) { return ParseStorageDeviceSerial(bytes.data(), bytes.size()); }

TEST(DeviceIdentityParsers, StorageDescriptorSerial) {
  EXPECT_EQ(Serial(Descriptor(64, 40, std::string("  WD-123 \0junk", 14))), L"  WD-123 ");
  // Bytes above 0x7F are widened one to one, not decoded.
  EXPECT_EQ(Serial(Descriptor(64, 40, "S\xE9N")), L"S\xE9N");
  // No NUL before the end of the returned data: the text ends there.
  EXPECT_EQ(Serial(Descriptor(44, 40, "ABCDEFG")), L"ABCD");
  EXPECT_EQ(Serial(Descriptor(64, 0, "ABC")), L"");
  EXPECT_EQ(Serial(Descriptor(64, 64, "ABC")), L"");
  EXPECT_EQ(Serial(Descriptor(64, 0x7FFFFFF0u, "ABC")), L"");
  EXPECT_EQ(Serial(Descriptor(64, 40, "")), L"");
  // Too short to hold the offset field at all.
  EXPECT_EQ(Serial(Descriptor(27, 20)), L"");
  EXPECT_EQ(ParseStorageDeviceSerial(nullptr, 64), L"");
}

TEST(DeviceIdentityParsers, RegistryBytesToText) {
  const u8 terminated[] = {'4', 0, 'C', 0, 0x4C, 0x04, 0, 0, 'x', 0};
  EXPECT_EQ(RegistryBytesToText(terminated, sizeof terminated), L"4C\x044C");
  const u8 unterminated[] = {'A', 0, 'B', 0, 'C'};  // the odd last byte is dropped
  EXPECT_EQ(RegistryBytesToText(unterminated, sizeof unterminated), L"AB");
  const u8 empty[] = {0, 0};
  EXPECT_EQ(RegistryBytesToText(empty, sizeof empty), L"");
  EXPECT_EQ(RegistryBytesToText(nullptr, 4), L"");
  EXPECT_EQ(RegistryBytesToText(terminated, 0), L"");
}

TEST(DeviceIdentityParsers, WmiIndex) {
  const struct {
    const wchar_t* text;
    i32 expected;
  } cases[] = {
      {L"0", 0},         {L"7", 7},          {L"2147483647", 2147483647},
      {L"-2", -2},       {L"-1", -1},        {L"", -1},
      {L"-", -1},        {L"abc", -1},       {L"1a", -1},
      {L" 1", -1},       {L"2147483648", -1}, {L"99999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWmiIndex(c.text), c.expected) << c.text;
}

TEST(DeviceIdentityParsers, TrimWhitespace) {
  EXPECT_EQ(TrimWhitespace(L" \t\n\v\f\rA B\r\n\f\v\t "), L"A B");
  EXPECT_EQ(TrimWhitespace(L" \t "), L"");
  EXPECT_EQ(TrimWhitespace(L""), L"");
  // Only the six ASCII blanks are trimmed.
  EXPECT_EQ(TrimWhitespace(L"\x00A0x\x3000"), L"\x00A0x\x3000");
}

TEST(DeviceIdentityParsers, VolumeRootOf) {
  EXPECT_EQ(VolumeRootOf(L"C:\\windows"), L"C:\\");
  EXPECT_EQ(VolumeRootOf(L"D:\\Win\\Sub"), L"D:\\");
  EXPECT_EQ(VolumeRootOf(L"D:"), L"C:\\");
  EXPECT_EQ(VolumeRootOf(L""), L"C:\\");
}

}  // namespace
}  // namespace zel
