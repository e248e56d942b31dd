// Which file "GetVersion" reads, and which field of its version it reports.
#include "core/library/ModuleVersion.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace zel {
namespace {

TEST(ModuleVersion, EachTypeTakesOneSixteenBitFieldAndAnyOtherTheWholeNumber) {
  const u64 version = (7ull << 48) | (1ull << 32) | (4ull << 16) | 2ull;
  struct Case {
    i32 type;
    u64 expected;
  } cases[] = {{1, 7}, {2, 1}, {3, 4}, {4, 2}, {0, version}, {5, version}, {-1, version}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, VersionField(version, c.type)) << c.type;
  // Every bit of a field counts, none of its neighbour's.
  EXPECT_EQ(0xFFFFu, VersionField(~0ull, 2));
  EXPECT_EQ(0u, VersionField(0xFFFF0000FFFFFFFFull, 2));
}

TEST(ModuleVersion, NoModuleNamesThisLibrarysOwnFile) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(FilePath(self), ResolveModulePath("", false));
  EXPECT_EQ(FilePath(self), ResolveModulePath("", true));
}

TEST(ModuleVersion, AMissingFileIsLookedForAsExeThenAsDll) {
  test::TempDir dir;
  auto touch = [&](const wchar_t* name) {
    std::filesystem::path path = dir.Join(name);
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, file);
    fclose(file);
  };
  touch(L"Both.exe");
  touch(L"Both.dll");
  touch(L"OnlyDll.dll");
  touch(L"Plain.txt");
  auto resolve = [&](const wchar_t* module) {
    return ResolveModulePath(FilePath(dir.Join(module)).ToUtf8(), false);
  };
  EXPECT_EQ(FilePath(dir.Join(L"Plain.txt")), resolve(L"Plain.txt"));  // as given
  EXPECT_EQ(FilePath(dir.Join(L"Both.exe")), resolve(L"Both"));
  EXPECT_EQ(FilePath(dir.Join(L"Both.exe")), resolve(L"Both.other"));
  EXPECT_EQ(FilePath(dir.Join(L"OnlyDll.dll")), resolve(L"OnlyDll"));
  // Found nowhere: the path as resolved, without an extension of the fall-backs.
  EXPECT_EQ(FilePath(dir.Join(L"Missing")), resolve(L"Missing"));
}

}  // namespace
}  // namespace zel
