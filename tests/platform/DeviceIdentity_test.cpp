/*
 * Checks how the device identifiers are put together, with a FakeMachine in place of WMI,
 * firmware, drives and registry. A test fills in the answers, passes Sources() to the function
 * under test and compares the result with a hash computed from the expected raw input. The chain
 * tests then remove one answer after another to see which source takes over. The last tests cover
 * the public hash function, including its refusal of memory that cannot be read.
 */
#include "platform/DeviceIdentity.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Sha256.h"

namespace zel {
namespace {

using Bytes = std::vector<u8>;
const std::string kZeros(64, '0');

// Writes the low byte first, as Windows stores registry text: '4' becomes 34 00. The optional
// terminator adds two zero bytes, which matters where the raw bytes are hashed.
Bytes Utf16Bytes(const std::wstring& text, bool terminator) {
  Bytes bytes;
  for (wchar_t c : text) {
    bytes.push_back(u8(c & 0xFF));
    bytes.push_back(u8(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Stand-in machine: every answer is set by the test; each query is recorded.
struct FakeMachine {
  using Query = std::tuple<std::wstring, std::wstring, std::wstring>;

  // Unset means that the source has no answer, for which the user part becomes "UNKNOWN".
  std::optional<std::wstring> user;
  std::optional<u32> volume;
  // The two flags cover different failures: without wmiConnects no connection is handed out, while
  // wmiThrows lets the connection succeed and each query on it throw.
  bool wmiConnects = true;
  bool wmiThrows = false;
  // Keyed by the exact property, class and condition, so a query that differs by a single blank
  // finds nothing.
  std::map<Query, std::wstring> wmi;
  Bytes smbios;
  std::map<std::wstring, Bytes> drives;
  std::map<std::pair<std::wstring, std::wstring>, Bytes> registry;
  // Kept as a list because the order counts: the SCSI ports are tried in the order given here.
  std::map<std::wstring, std::vector<std::wstring>> subKeys;

  std::vector<Query> wmiQueries;
  // Counts connections handed out; a refused one is not included.
  int wmiConnections = 0;
  std::vector<RegistryRead> registryReads;

  class Connection : public WmiConnection {
   public:
    // Holds only a reference, so the FakeMachine has to outlive each connection it opens.
    explicit Connection(FakeMachine& machine) : machine_(machine) {}
    std::wstring QueryValue(const std::wstring& property, const std::wstring& wmiClass,
                            const std::wstring& condition) override {
      Query query{property, wmiClass, condition};
      // Recorded before the throw, so a failed query still appears in the list.
      machine_.wmiQueries.push_back(query);
      if (machine_.wmiThrows) throw std::runtime_error("wmi");
      auto found = machine_.wmi.find(query);
      // An unknown query answers with empty text, just as a real query that matches no row.
      return found == machine_.wmi.end() ? std::wstring() : found->second;
    }

   private:
    FakeMachine& machine_;
  };

  // The lambdas capture this machine by address: it has to stay in place while the sources are in
  // use, and a copy of it would not be the one they read. Fields changed after this call are seen
  // by the next query.
  DeviceIdentitySources Sources() {
    DeviceIdentitySources s;
    s.userName = [this] { return user; };
    s.systemVolumeSerial = [this] { return volume; };
    s.openWmi = [this]() -> std::unique_ptr<WmiConnection> {
      if (!wmiConnects) return nullptr;
      ++wmiConnections;
      return std::make_unique<Connection>(*this);
    };
    s.smbiosTable = [this] { return smbios; };
    s.storageDescriptor = [this](const std::wstring& path) {
      auto found = drives.find(path);
      return found == drives.end() ? Bytes() : found->second;
    };
    s.registryValue = [this](const std::wstring& key, const std::wstring& value,
                             RegistryRead how) -> std::optional<Bytes> {
      // Recorded before the lookup, so reads of absent values are noted too.
      registryReads.push_back(how);
      auto found = registry.find({key, value});
      // No value and an empty value are different answers: nullopt here, an empty byte list for a
      // value that exists without data.
      if (found == registry.end()) return std::nullopt;
      return found->second;
    };
    s.registrySubKeys = [this](const std::wstring& key) {
      auto found = subKeys.find(key);
      return found == subKeys.end() ? std::vector<std::wstring>() : found->second;
    };
    return s;
  }

  // Stores the terminating NUL with the text. A test that needs other bytes, such as text without
  // a terminator, fills registry directly.
  void SetRegistryText(const std::wstring& key, const std::wstring& value,
                       const std::wstring& text) {
    registry[{key, value}] = Utf16Bytes(text, true);
  }
};

const FakeMachine::Query kUuidQuery{L"UUID", L"Win32_ComputerSystemProduct", L""};
// The condition must match the product's query text character for character, including the blank
// before the equals sign.
const FakeMachine::Query kBootIndexQuery{L"Index", L"Win32_DiskPartition",
                                         L"BootPartition ='TRUE'"};
FakeMachine::Query DriveSerialQuery(const std::wstring& index) {
  return {L"SerialNumber", L"Win32_DiskDrive", L"Index=" + index};
}

const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
const wchar_t kScsiKey[] = L"HARDWARE\\DEVICEMAP\\Scsi";

// Eight header bytes come first, then a type-1 structure of 0x1B bytes with the UUID at its bytes
// 8 to 23, then the two NULs that end its strings. The initial list already holds the first four
// structure bytes, so the loop starts at 4. With one fill value throughout, byte order does not
// show: 0x11 gives 11111111-1111-1111-1111-111111111111.
Bytes SmbiosWithUuid(u8 fill) {
  Bytes table = {0, 2, 8, 0, 0, 0, 0, 0, 1, 0x1B, 0, 0};
  for (size_t i = 4; i < 0x1B; ++i) table.push_back(i >= 8 && i < 24 ? fill : 0);
  table.insert(table.end(), {0, 0});
  return table;
}

// The serial starts at byte 40, and the field at byte 24 says so; its three upper bytes stay zero.
// The extra byte at the end is the terminator, so "PD0" makes 44 bytes.
Bytes DescriptorWithSerial(const std::string& serial) {
  Bytes bytes(40 + serial.size() + 1, 0);
  bytes[24] = 40;
  std::copy(serial.begin(), serial.end(), bytes.begin() + 40);
  return bytes;
}

TEST(DeviceIdentityParts, UserProductIdAndVolume) {
  FakeMachine m;
  // Nothing is set on the machine yet, so these three parts must fall back to a fixed word and not
  // to an empty text.
  EXPECT_EQ(GetUserNameHash(m.Sources()), "UNKNOWN");
  EXPECT_EQ(GetProductIdHash(m.Sources()), "UNKNOWN");
  EXPECT_EQ(GetSystemVolumeSerialHash(m.Sources()), "UNKNOWN");

  m.user = L"WORKGROUP\\alice";
  m.volume = 0x12345678;
  m.SetRegistryText(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductId",
                    L"00330-80000");
  EXPECT_EQ(GetUserNameHash(m.Sources()), Sha256HexOfWide(L"WORKGROUP\\alice"));
  // The product id's stored bytes are hashed with their terminating NUL.
  Bytes productId = Utf16Bytes(L"00330-80000", true);
  EXPECT_EQ(GetProductIdHash(m.Sources()), Sha256Hex(productId.data(), i32(productId.size())));
  EXPECT_EQ(m.registryReads.back(), RegistryRead::kWholeValue64);
  // The volume serial is hashed as four raw bytes, lowest first, and not as text.
  const u8 serial[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(GetSystemVolumeSerialHash(m.Sources()), Sha256Hex(serial, 4));
}

// The order is WMI, firmware table, registry. All three answer at first, then they are taken away
// from the front, so each step shows the next source in line.
TEST(DeviceIdentityMachine, ChainFallsThroughEveryEmptyAnswer) {
  FakeMachine m;
  m.wmi[kUuidQuery] = L"4C4C4544-0031";
  m.smbios = SmbiosWithUuid(0x11);
  m.SetRegistryText(kCryptographyKey, L"MachineGuid", L"guid-1");
  EXPECT_EQ(GetMachineIdHash(m.Sources()), Sha256HexOfWide(L"4C4C4544-0031"));

  // A WMI query with no row used to give the hash of nothing (64 zeros) and stop the chain.
  m.wmi.erase(kUuidQuery);
  const std::wstring smbiosUuid = L"11111111-1111-1111-1111-111111111111";
  EXPECT_EQ(GetMachineIdHash(m.Sources()), Sha256HexOfWide(smbiosUuid));
  EXPECT_EQ(GetSmbiosUuidHash(m.Sources()), Sha256HexOfWide(smbiosUuid));

  // A UUID made of zero bytes counts as no UUID, so the chain moves on to the registry.
  m.smbios = SmbiosWithUuid(0x00);
  EXPECT_EQ(GetMachineIdHash(m.Sources()), Sha256HexOfWide(L"guid-1"));

  m.registry.clear();
  // With no source left the machine part is empty, whereas the disk chain ends in "UNKNOWN".
  EXPECT_EQ(GetMachineIdHash(m.Sources()), "");
}

TEST(DeviceIdentityMachine, WmiFailuresFallThrough) {
  FakeMachine m;
  m.smbios = SmbiosWithUuid(0x22);
  const std::string smbios = Sha256HexOfWide(L"22222222-2222-2222-2222-222222222222");
  m.wmiConnects = false;
  EXPECT_EQ(GetWmiMachineUuidHash(m.Sources()), "");
  EXPECT_EQ(GetMachineIdHash(m.Sources()), smbios);
  m.wmiConnects = true;
  m.wmiThrows = true;
  // The answer is in place, so an empty hash can only come from the exception, which must be
  // caught inside and not reach the caller.
  m.wmi[kUuidQuery] = L"never read";
  EXPECT_EQ(GetWmiMachineUuidHash(m.Sources()), "");
  EXPECT_EQ(GetMachineIdHash(m.Sources()), smbios);
  // Sources a platform does not have at all answer nothing.
  EXPECT_EQ(GetMachineIdHash(DeviceIdentitySources()), "");
  EXPECT_EQ(GetDiskIdHash(DeviceIdentitySources()), "UNKNOWN");
}

TEST(DeviceIdentityMachine, RegistryListInOrderSkippingEmptyValues) {
  FakeMachine m;
  m.SetRegistryText(kCryptographyKey, L"MachineGuid", L"last");
  m.SetRegistryText(L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation",
                    L"ComputerHardwareId", L"{hw-id}");
  m.SetRegistryText(L"SYSTEM\\HardwareConfig\\Current", L"SystemUuid", L"");
  // This value exists without any bytes, while the one above holds just a terminator. Both count
  // as empty and are passed over, and {hw-id} wins over MachineGuid although MachineGuid was set
  // first.
  m.registry[{kBiosKey, L"SystemUuid"}] = {};
  EXPECT_EQ(GetRegistryMachineIdHash(m.Sources()), Sha256HexOfWide(L"{hw-id}"));
  for (RegistryRead how : m.registryReads) EXPECT_EQ(how, RegistryRead::kBounded512);

  // Text stops at the first NUL; without one, at the end of the data.
  m.registry[{kBiosKey, L"SystemUuid"}] = Utf16Bytes(std::wstring(L"ab\0cd", 5), false);
  EXPECT_EQ(GetRegistryMachineIdHash(m.Sources()), Sha256HexOfWide(L"ab"));
  m.registry[{kBiosKey, L"SystemUuid"}] = Utf16Bytes(L"xyz", false);
  EXPECT_EQ(GetRegistryMachineIdHash(m.Sources()), Sha256HexOfWide(L"xyz"));
}

TEST(DeviceIdentityDisk, WmiBootDiskUsesThePartitionIndexOnOneConnection) {
  FakeMachine m;
  // The index found by the first query becomes part of the second, "Index=3". An index other than
  // 0 shows that the number is really taken from the answer.
  m.wmi[kBootIndexQuery] = L"3";
  m.wmi[DriveSerialQuery(L"3")] = L"WD-WCC4E1234";
  EXPECT_EQ(GetDiskIdHash(m.Sources()), Sha256HexOfWide(L"WD-WCC4E1234"));
  EXPECT_EQ(m.wmiConnections, 1);
  ASSERT_EQ(m.wmiQueries.size(), 2u);
  EXPECT_EQ(m.wmiQueries[0], kBootIndexQuery);
  EXPECT_EQ(m.wmiQueries[1], DriveSerialQuery(L"3"));
}

// The order is WMI, physical drive 0, SCSI identifiers, volume serial and at last "UNKNOWN". Each
// step empties the source that has just answered.
TEST(DeviceIdentityDisk, ChainFallsThroughEveryEmptyAnswer) {
  FakeMachine m;
  m.volume = 7;
  m.wmi[kBootIndexQuery] = L"0";
  m.wmi[DriveSerialQuery(L"0")] = L"";
  m.drives[L"\\\\.\\PhysicalDrive0"] = DescriptorWithSerial(" S3Z9NB0K ");
  // Port 0 has no Identifier at first and an empty one later; in both cases the search has to go
  // on to port 1.
  m.subKeys[kScsiKey] = {L"Scsi Port 0", L"Scsi Port 1"};
  m.SetRegistryText(L"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1", L"Identifier", L"QEMU HARDDISK");

  // The drive serial is hashed as the device gives it, blanks included.
  EXPECT_EQ(GetDiskIdHash(m.Sources()), Sha256HexOfWide(L" S3Z9NB0K "));

  m.drives[L"\\\\.\\PhysicalDrive0"] = DescriptorWithSerial("");
  EXPECT_EQ(GetDiskIdHash(m.Sources()), Sha256HexOfWide(L"QEMU HARDDISK"));

  m.SetRegistryText(L"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", L"Identifier", L"");
  EXPECT_EQ(GetScsiIdentifierHash(m.Sources()), Sha256HexOfWide(L"QEMU HARDDISK"));

  // The Identifier values remain in the registry, but without the list of ports they are not
  // found.
  m.subKeys.clear();
  const u8 serial[] = {7, 0, 0, 0};
  EXPECT_EQ(GetDiskIdHash(m.Sources()), Sha256Hex(serial, 4));
  m.volume.reset();
  EXPECT_EQ(GetDiskIdHash(m.Sources()), "UNKNOWN");
}

TEST(DeviceIdentityDisk, BootIndexThatIsNoNumberSkipsTheDriveQuery) {
  for (const wchar_t* index : {L"", L"abc", L"-1"}) {
    FakeMachine m;
    m.wmi[kBootIndexQuery] = index;
    // An index of -1 parses as a number, so this answer would surface if the drive query were sent
    // with it. The single recorded query below confirms that it was not.
    m.wmi[DriveSerialQuery(L"-1")] = L"wrong";
    m.drives[L"\\\\.\\PhysicalDrive0"] = DescriptorWithSerial("PD0");
    EXPECT_EQ(GetDiskIdHash(m.Sources()), Sha256HexOfWide(L"PD0")) << index;
    EXPECT_EQ(m.wmiQueries.size(), 1u) << index;
  }
  FakeMachine m;
  m.wmiThrows = true;
  m.drives[L"\\\\.\\PhysicalDrive0"] = DescriptorWithSerial("PD0");
  EXPECT_EQ(GetDiskIdHash(m.Sources()), Sha256HexOfWide(L"PD0"));
}

// A machine where every source answers, for the composed identifiers.
FakeMachine FullMachine() {
  // The firmware table, the drives and the registry's machine values stay empty, so erasing
  // kUuidQuery leaves the machine part without any answer.
  FakeMachine m;
  m.user = L"DOMAIN\\bob";
  m.volume = 0xCAFE;
  m.wmi[kUuidQuery] = L"machine-uuid";
  m.wmi[kBootIndexQuery] = L"1";
  m.wmi[DriveSerialQuery(L"1")] = L"disk-serial";
  m.SetRegistryText(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductId", L"pid");
  return m;
}

TEST(GetDeviceID, ComposesDiskMachineUserAndReturnsItsLength) {
  FakeMachine m = FullMachine();
  // Without a buffer the call returns the size to provide, not the length of the text.
  EXPECT_EQ(GetDeviceID(nullptr, m.Sources()), 256);

  char buffer[256];
  // Filled with 'x' so that a terminator the call failed to write would show as extra characters
  // in the comparison.
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(GetDeviceID(buffer, m.Sources()), 194);
  const std::string expected = Sha256HexOfWide(L"disk-serial") + "&" +
                               Sha256HexOfWide(L"machine-uuid") + "&" +
                               Sha256HexOfWide(L"DOMAIN\\bob");
  EXPECT_EQ(std::string(buffer), expected);

  // No machine source: the two separators stand side by side.
  m.wmi.erase(kUuidQuery);
  std::memset(buffer, 'x', sizeof buffer);
  // Two hashes and two separators: 64 + 2 + 64 = 130. The separators stay, so each part keeps its
  // position.
  ASSERT_EQ(GetDeviceID(buffer, m.Sources()), 130);
  EXPECT_EQ(std::string(buffer), Sha256HexOfWide(L"disk-serial") + "&&" +
                                     Sha256HexOfWide(L"DOMAIN\\bob"));

  FakeMachine empty;
  // Seven letters, two separators and seven letters make 16.
  ASSERT_EQ(GetDeviceID(buffer, empty.Sources()), 16);
  EXPECT_EQ(std::string(buffer), "UNKNOWN&&UNKNOWN");
}

TEST(GetVOQDeviceID, ComposesUserProductIdVolumeAndAlwaysReturns256) {
  FakeMachine m = FullMachine();
  EXPECT_EQ(GetVOQDeviceID(nullptr, m.Sources()), 256);
  char buffer[256];
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(GetVOQDeviceID(buffer, m.Sources()), 256);
  Bytes pid = Utf16Bytes(L"pid", true);
  // 0xCAFE as a 32-bit value with the lowest byte first.
  const u8 volume[] = {0xFE, 0xCA, 0, 0};
  EXPECT_EQ(std::string(buffer), Sha256HexOfWide(L"DOMAIN\\bob") + "_" +
                                     Sha256Hex(pid.data(), i32(pid.size())) + "_" +
                                     Sha256Hex(volume, 4));
  // The text itself has 194 characters, so a caller cannot take the returned 256 for its length.
  EXPECT_EQ(std::strlen(buffer), 194u);

  FakeMachine empty;
  ASSERT_EQ(GetVOQDeviceID(buffer, empty.Sources()), 256);
  EXPECT_EQ(std::string(buffer), "UNKNOWN_UNKNOWN_UNKNOWN");
}

TEST(GetSHA256Hash, ArgumentsAndBufferResults) {
  const char abc[] = "abc";
  const std::string digest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  char out[128];
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(GetSHA256Hash(abc, 3, out), 64);
  EXPECT_EQ(std::string(out), digest);
  // Without an output buffer the call still checks its input and returns the digest length.
  EXPECT_EQ(GetSHA256Hash(abc, 3, nullptr), 64);
  EXPECT_EQ(GetSHA256HashString(abc, 3), digest);

  std::memset(out, 'x', sizeof out);
  // A zero size, a negative size and a null pointer each give 0, and the output buffer must stay
  // untouched.
  EXPECT_EQ(GetSHA256Hash(abc, 0, out), 0);
  EXPECT_EQ(GetSHA256Hash(abc, -5, out), 0);
  EXPECT_EQ(GetSHA256Hash(nullptr, 3, out), 0);
  EXPECT_EQ(out[0], 'x');  // left as it was
  EXPECT_EQ(GetSHA256HashString(nullptr, 3), "");
}

// A range the caller names must be committed readable memory all the way, or the call answers
// as for an invalid argument instead of faulting inside the host.
TEST(GetSHA256Hash, RefusesMemoryThatCannotBeRead) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  // Reserves six adjacent pages in one range, so the commits and protections below can place pages
  // of different kinds side by side. Page 4 is not committed by either of the next two calls.
  u8* base = static_cast<u8*>(VirtualAlloc(nullptr, 6 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  // Pages: 0 read-write, 1 read-only, 2 no access, 3 guard, 4 reserved only, 5 read-write.
  ASSERT_NE(VirtualAlloc(base, 4 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  ASSERT_NE(VirtualAlloc(base + 5 * page, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_READONLY, &old));
  ASSERT_TRUE(VirtualProtect(base + 2 * page, page, PAGE_NOACCESS, &old));
  // A guard page raises an exception on its first access and then loses the guard flag, so a check
  // that simply tried to read it would change it.
  ASSERT_TRUE(VirtualProtect(base + 3 * page, page, PAGE_READWRITE | PAGE_GUARD, &old));

  char out[128];
  // Across two committed regions of different protection: fine.
  EXPECT_EQ(GetSHA256Hash(base + page - 8, 16, out), 64);
  EXPECT_EQ(std::string(out), GetSHA256HashString(base + page - 8, 16));

  // The ranges fail at different places: "into no access" starts with four readable bytes, so
  // testing the start is not enough. "wraps around" starts 4 bytes below the top of the address
  // space, so adding 16 overflows to 12, and an end computed that way would lie below the start.
  const struct {
    const char* name;
    const void* data;
    i32 size;
  } refused[] = {
      {"no access", base + 2 * page, 4},
      {"into no access", base + 2 * page - 4, 8},
      {"guard page", base + 3 * page + 1, 1},
      {"reserved only", base + 4 * page, 4},
      {"over a reserved page", base + 4 * page - 4, i32(page + 8)},
      {"wraps around", reinterpret_cast<const void*>(~uintptr_t(0) - 3), 16},
      {"kernel address", reinterpret_cast<const void*>(uintptr_t(0xFFFF800000000000ull)), 1},
  };
  for (const auto& c : refused) {
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetSHA256Hash(c.data, c.size, out), 0) << c.name;
    // Asking only for the length must be refused as well, so the range is checked even when
    // nothing is to be written.
    EXPECT_EQ(GetSHA256Hash(c.data, c.size, nullptr), 0) << c.name;
    EXPECT_EQ(out[0], 'x') << c.name;
  }
  // The guard page is still armed: the check did not touch it.
  MEMORY_BASIC_INFORMATION guard = {};
  ASSERT_NE(VirtualQuery(base + 3 * page, &guard, sizeof guard), 0u);
  EXPECT_NE(guard.Protect & PAGE_GUARD, 0u);

  // MEM_RELEASE needs the original base address and size 0, and it gives back the whole
  // reservation at once. The page that was readable before must now be refused.
  VirtualFree(base, 0, MEM_RELEASE);
  EXPECT_EQ(GetSHA256Hash(base, 4, out), 0) << "released";
}

}  // namespace
}  // namespace zel
