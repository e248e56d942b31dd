// The real sources under Wine, which answers the first source of each chain.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TextUtils.h"
#include "platform/DeviceIdentity.h"
#include "platform/SmbiosParser.h"
#include "platform/WmiQuery.h"

namespace zel {
namespace {

// A SHA-256 value has 32 bytes, hence 64 hex digits. regex_match must cover the whole text, so
// "UNKNOWN", an empty part and lower-case digits all fail.
bool IsHashText(const std::string& part) {
  return std::regex_match(part, std::regex("[0-9A-F]{64}"));
}

// Empty parts are kept, so the count is the number of separators plus one: "a&&b" gives "a", ""
// and "b".
std::vector<std::string> PartsOf(const std::string& id, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = id.find(separator); at != std::string::npos; at = id.find(separator, start)) {
    parts.push_back(id.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(id.substr(start));
  return parts;
}

TEST(DeviceIdentityWindows, IdentifiersAreThreeHashesAndStable) {
  const std::string first = GetDeviceIDString();
  const std::vector<std::string> parts = PartsOf(first, '&');
  ASSERT_EQ(parts.size(), 3u) << first;
  for (const std::string& part : parts) EXPECT_TRUE(IsHashText(part)) << first;
  EXPECT_EQ(GetDeviceIDString(), first);
  char buffer[256] = {};
  // Three hashes of 64 characters and two separators make 194.
  EXPECT_EQ(GetDeviceID(buffer), 194);

  const std::string voq = GetVOQDeviceIDString();
  const std::vector<std::string> voqParts = PartsOf(voq, '_');
  ASSERT_EQ(voqParts.size(), 3u) << voq;
  for (const std::string& part : voqParts) EXPECT_TRUE(IsHashText(part)) << voq;
  EXPECT_EQ(GetVOQDeviceIDString(), voq);
  EXPECT_EQ(voqParts[0], parts[2]);  // the same user part in both
  // This call returns 256 whatever the length of the text, unlike GetDeviceID above.
  EXPECT_EQ(GetVOQDeviceID(buffer), 256);
}

TEST(DeviceIdentityWindows, FirstSourcesAnswer) {
  EXPECT_TRUE(IsHashText(GetWmiMachineUuidHash()));
  // Equality with the WMI hash shows that the chain took its first source and did not go on to a
  // later one.
  EXPECT_EQ(GetMachineIdHash(), GetWmiMachineUuidHash());
  EXPECT_TRUE(IsHashText(GetWmiBootDiskSerialHash()));
  EXPECT_EQ(GetDiskIdHash(), GetWmiBootDiskSerialHash());
  EXPECT_TRUE(IsHashText(GetUserNameHash()));
  EXPECT_TRUE(IsHashText(GetSystemVolumeSerialHash()));
  EXPECT_TRUE(IsHashText(GetProductIdHash()));
  // Wine's prefix also holds MachineGuid, which the registry list ends with.
  EXPECT_TRUE(IsHashText(GetRegistryMachineIdHash()));
}

TEST(DeviceIdentityWindows, FirmwareTableHasASystemUuid) {
  std::vector<u8> table = RealDeviceIdentitySources().smbiosTable();
  // The raw firmware table starts with an 8-byte header before the first structure, so anything
  // shorter could not hold one.
  ASSERT_GE(table.size(), 8u);
  const std::string uuid = FindSmbiosSystemUuid(table.data(), table.size());
  if (uuid.empty()) GTEST_SKIP() << "no type-1 UUID in this prefix's table";
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
      << uuid;
  EXPECT_TRUE(IsHashText(GetSmbiosUuidHash()));
}

TEST(WmiQuery, QueriesAndEmptyAnswers) {
  WmiQuery wmi;
  ASSERT_TRUE(wmi.IsConnected());
  EXPECT_FALSE(wmi.QueryValue(L"UUID", L"Win32_ComputerSystemProduct", L"").empty());
  // A second query on the same connection.
  EXPECT_FALSE(wmi.QueryValue(L"Name", L"Win32_ComputerSystemProduct", L"").empty());
  // An empty property, an empty class, an unknown class and a condition that matches no row all
  // end in an empty text, so callers need to test for one result only.
  EXPECT_EQ(wmi.QueryValue(L"", L"Win32_ComputerSystemProduct", L""), L"");
  EXPECT_EQ(wmi.QueryValue(L"UUID", L"", L""), L"");
  EXPECT_EQ(wmi.QueryValue(L"UUID", L"Win32_NoSuchClass", L""), L"");
  EXPECT_EQ(wmi.QueryValue(L"Index", L"Win32_DiskDrive", L"Index=4000"), L"");
}

// Whether COM is still started on this thread: a start in the same apartment then says S_FALSE.
bool ComStillStarted(DWORD apartment) {
  // Both S_OK and S_FALSE add a start that has to be balanced by CoUninitialize, so the probe
  // leaves the thread as it found it. RPC_E_CHANGED_MODE means that COM runs in the other
  // apartment kind, and nothing was added.
  const HRESULT hr = CoInitializeEx(nullptr, apartment);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_FALSE || hr == RPC_E_CHANGED_MODE;
}

TEST(WmiQuery, EndsOnlyTheComStartItMade) {
  // COM is started per thread, so a new thread gives a known state whatever the test runner has
  // done on its own.
  std::thread([] {
    { WmiQuery wmi; EXPECT_TRUE(wmi.IsConnected()); }
    EXPECT_FALSE(ComStillStarted(COINIT_APARTMENTTHREADED));
  }).join();

  // A thread already in the multithreaded apartment keeps it.
  std::thread([] {
    // Inside the lambda ASSERT_EQ returns from the thread function only, and join still completes.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      WmiQuery wmi;
      EXPECT_TRUE(wmi.IsConnected());
      EXPECT_FALSE(wmi.QueryValue(L"UUID", L"Win32_ComputerSystemProduct", L"").empty());
    }
    // The probe asks for the same apartment, so a start still in force answers S_FALSE. Had
    // WmiQuery ended the thread's own start, the answer would be S_OK.
    EXPECT_TRUE(ComStillStarted(COINIT_MULTITHREADED));
    CoUninitialize();
  }).join();
}

TEST(WmiQuery, VariantToText) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(WmiQuery::VariantToText(v), L"");
  V_VT(&v) = VT_NULL;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"");

  V_VT(&v) = VT_I4;
  V_I4(&v) = -42;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"-42");
  V_VT(&v) = VT_UI4;
  // Above the signed 32-bit range: read as VT_I4, the same bits would give -294967296.
  V_UI4(&v) = 4000000000u;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"4000000000");
  V_VT(&v) = VT_I8;
  V_I8(&v) = -9000000000LL;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"-9000000000");
  V_VT(&v) = VT_UI1;
  // As a signed byte, 200 would come out as -56.
  V_UI1(&v) = 200;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"200");
  V_VT(&v) = VT_I1;
  // A signed byte is turned into a character, so the result is "A" and not "65"; VT_UI1 above
  // gives a number.
  V_I1(&v) = 'A';
  EXPECT_EQ(WmiQuery::VariantToText(v), L"A");
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = VARIANT_TRUE;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"true");
  V_BOOL(&v) = VARIANT_FALSE;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"false");

  LONG index = 7;
  V_VT(&v) = VT_I4 | VT_BYREF;
  // With VT_BYREF the variant holds the address of index and not its value, so index has to live
  // until the conversion is done.
  V_I4REF(&v) = &index;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"7");

  BSTR text = SysAllocString(L" serial ");
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;
  EXPECT_EQ(WmiQuery::VariantToText(v), L" serial ");  // trimming is the query's job
  V_VT(&v) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&v) = &text;
  EXPECT_EQ(WmiQuery::VariantToText(v), L" serial ");
  // The variant only borrows the string, which is why VariantClear is not used and the string is
  // freed once by hand, after the by-value and by-reference checks have read it.
  SysFreeString(text);
  V_VT(&v) = VT_BSTR;
  // A null BSTR is a valid empty string in COM, so it has to be accepted without reading through
  // the pointer.
  V_BSTR(&v) = nullptr;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"");

  // A type the conversion does not handle gives an empty text instead of a formatted date.
  V_VT(&v) = VT_DATE;
  V_DATE(&v) = 1.0;
  EXPECT_EQ(WmiQuery::VariantToText(v), L"");
}

}  // namespace
}  // namespace zel
