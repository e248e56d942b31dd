#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

TEST(SystemHelpers, Ids) {
  EXPECT_EQ(GetCurrentPid(), static_cast<u64>(GetCurrentProcessId()));
  u64 main = GetCurrentTid();
  u64 other = 0;
  // The join comes before the comparison, so the id has been written by the time it is read.
  std::thread([&] { other = GetCurrentTid(); }).join();
  EXPECT_NE(main, other);
}

TEST(GetWindowsErrorText, KnownUnknownAndLastError) {
  std::string two = GetWindowsErrorText(2);
  EXPECT_EQ(two.rfind("Error code: 2 (0x2) - ", 0), 0u) << two;
  EXPECT_GT(two.size(), std::string("Error code: 2 (0x2) - ").size());

  // Bit 29 marks application-defined codes, for which Windows has no message, so the text ends
  // after the prefix.
  EXPECT_EQ(GetWindowsErrorText(0x2000FFFF), "Error code: 536936447 (0x2000ffff) - ");

  std::string missing = GetWindowsErrorText(126);
  EXPECT_EQ(missing.rfind("Error code: 126 (0x7e) - ", 0), 0u);
  EXPECT_GT(missing.size(), std::string("Error code: 126 (0x7e) - ").size());

  SetLastError(5);
  // 0xFFFFFFFF asks for the calling thread's last error, so nothing may run between SetLastError
  // and this call.
  EXPECT_EQ(GetWindowsErrorText(0xFFFFFFFF).rfind("Error code: 5 (0x5) - ", 0), 0u);
}

TEST(IsServiceAccount, OverrideAndRealAnswer) {
  // Wine never runs a process as LocalSystem.
  EXPECT_FALSE(IsServiceAccountToken());
  {
    // Override 1 forces yes, 0 forces no and -1 restores the real answer.
    test::ScopedSeam<int> forced(&SetServiceAccountOverrideForTesting, 1);
    EXPECT_TRUE(IsServiceAccount());
    EXPECT_EQ(SetServiceAccountOverrideForTesting(0), 1) << "the setter returns the previous";
    EXPECT_FALSE(IsServiceAccount());
  }
  EXPECT_EQ(SetServiceAccountOverrideForTesting(-1), -1) << "the scope put the previous back";
  EXPECT_FALSE(IsServiceAccount());
}

// The name is the thread's description where the system keeps one; a null name leaves it.
TEST(SetThreadName, NamesTheCallingThreadAndANullNameKeepsIt) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto getDescription = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  auto description = [&]() {
    PWSTR text = nullptr;
    if (FAILED(getDescription(GetCurrentThread(), &text)) || !text) return std::wstring(L"?");
    std::wstring copy(text);
    LocalFree(text);
    return copy;
  };
  std::wstring named, afterNull;
  std::thread([&] {
    SetThreadName("ZEL\u00e9Test");
    if (getDescription) named = description();
    SetThreadName(nullptr);
    if (getDescription) afterNull = description();
  }).join();
  if (!getDescription) GTEST_SKIP() << "the system keeps no thread descriptions";
  EXPECT_EQ(named, L"ZEL\u00e9Test");
  EXPECT_EQ(afterNull, L"ZEL\u00e9Test");
}

TEST(LoadLibraryByPath, RefusesBareNamesAndLoadsFullPaths) {
  EXPECT_EQ(LoadLibraryByPath(L"kernel32.dll"), nullptr);
  // Read at once, because any later system call may replace the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryByPath(L"sub\\x.dll"), nullptr);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  ModuleHandle module = LoadLibraryByPath(std::wstring(system) + L"\\version.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddressSafe(module, "GetFileVersionInfoSizeW"), nullptr);
  EXPECT_EQ(GetProcAddressSafe(nullptr, "GetFileVersionInfoSizeW"), nullptr);
  FreeLibrarySafe(module);
  FreeLibrarySafe(nullptr);
}

}  // namespace
}  // namespace zel
