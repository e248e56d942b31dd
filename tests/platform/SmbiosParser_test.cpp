#include "platform/SmbiosParser.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace zel {
namespace {

using Bytes = std::vector<u8>;

const Bytes kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const char kUuidText[] = "33221100-5544-7766-8899-AABBCCDDEEFF";

// A raw 'RSMB' table: 8-byte header, then structures appended by the helpers.
struct Table {
  Bytes bytes = {0, 2, 8, 0, 0, 0, 0, 0};

  // A structure of the given formatted length (filled with 0x5A after the header) and its
  // string set; no strings gives the lone double NUL.
  Table& Add(u8 type, u8 length, std::initializer_list<const char*> strings = {},
             bool terminate = true) {
    bytes.push_back(type);
    bytes.push_back(length);
    bytes.push_back(0x34);
    bytes.push_back(0x12);
    for (size_t i = 4; i < length; ++i) bytes.push_back(0x5A);
    for (const char* s : strings) bytes.insert(bytes.end(), s, s + std::strlen(s) + 1);
    if (!terminate) return *this;
    if (strings.size() == 0) bytes.push_back(0);
    bytes.push_back(0);
    return *this;
  }

  // A type-1 structure of the given length with the UUID at offset 8.
  Table& System(const Bytes& uuid, u8 length = 0x1B) {
    size_t start = bytes.size();
    Add(1, length, {"Maker", "Model"});
    if (length >= 24) std::memcpy(&bytes[start + 8], uuid.data(), uuid.size());
    return *this;
  }
};

std::string Parse(const Bytes& bytes) { return FindSmbiosSystemUuid(bytes.data(), bytes.size()); }

struct Case {
  const char* name;
  Bytes table;
  std::string expected;
};

TEST(SmbiosParser, Table) {
  Bytes bios = Table().Add(0, 0x18, {"Vendor", "1.0", "01/01/2020"}).System(kUuid).bytes;
  Bytes noStrings = Table().Add(0, 0x12).Add(3, 0x15).System(kUuid).bytes;
  Bytes truncatedSystem = Table().Add(0, 0x12, {"x"}).System(kUuid).bytes;
  truncatedSystem.resize(truncatedSystem.size() - 16);  // the type-1 structure runs past the end
  Bytes firstTypeOneCounts =
      Table().System(Bytes(16, 0)).System(kUuid).bytes;

  const Case cases[] = {
      {"normal", bios, kUuidText},
      {"structures without strings", noStrings, kUuidText},
      {"only type 1, exactly 24 bytes", Table().System(kUuid, 0x18).bytes, kUuidText},
      {"zero uuid", Table().System(Bytes(16, 0x00)).bytes, ""},
      {"ff uuid", Table().System(Bytes(16, 0xFF)).bytes, ""},
      {"short type 1 (SMBIOS 2.0)", Table().System(kUuid, 0x08).bytes, ""},
      {"type 1 of 23 bytes", Table().System(kUuid, 0x17).bytes, ""},
      {"type 1 past the buffer end", truncatedSystem, ""},
      {"length below 4 ends the walk", Table().Add(0, 3).System(kUuid).bytes, ""},
      {"length past the buffer end", Table().Add(0, 0xF0).bytes, ""},
      {"unterminated strings", Table().Add(0, 0x12, {"Vendor"}, false).bytes, ""},
      {"no type 1", Table().Add(0, 0x12, {"a"}).Add(127, 4).bytes, ""},
      {"only the first type 1 counts", firstTypeOneCounts, ""},
      {"header only", Table().bytes, ""},
      {"shorter than the header", Bytes{0, 2, 8, 0}, ""},
      {"empty", Bytes{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.table), c.expected) << c.name;
  EXPECT_EQ(FindSmbiosSystemUuid(nullptr, 100), "");
}

TEST(SmbiosParser, UuidFieldsOneToThreeAreLittleEndian) {
  const Bytes uuid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(Parse(Table().System(uuid).bytes), "12345678-9ABC-DEF0-0123-456789ABCDEF");
}

// Each table sits at the very end of a readable page followed by an inaccessible one, so a
// read past the buffer faults instead of passing unseen.
TEST(SmbiosParser, NeverReadsPastTheBuffer) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  u8* base = static_cast<u8*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE,
                                           PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));

  const Bytes tables[] = {
      Table().Add(0, 0x12, {"Vendor"}, false).bytes,  // strings run to the end
      Table().Add(0, 0x12, {}, false).bytes,          // formatted area ends at the buffer end
      Table().Add(2, 0x10, {"a", "b"}).bytes,         // last structure ends at the buffer end
      Table().Add(0, 0x12, {"x"}).Add(0, 5, {}, false).bytes,
      Bytes{0, 2, 8, 0, 0, 0, 0, 0, 0, 4, 0},         // 3 bytes after the header
      Bytes{0, 2, 8, 0, 0, 0, 0, 0, 0, 4, 0, 0, 'a'},  // single NUL then a byte
  };
  for (const Bytes& table : tables) {
    u8* at = base + page - table.size();
    std::memcpy(at, table.data(), table.size());
    EXPECT_EQ(FindSmbiosSystemUuid(at, table.size()), "");
  }
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace zel
