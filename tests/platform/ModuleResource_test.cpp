/*
 * Checks resource loading against a fixture DLL that lies beside the test executable, first
 * through LoadResourceFromModule and then through the helpers that find the module, split the
 * "type,name" text and turn a piece into a resource id. The module tests watch who owns the
 * library reference: loadedHere tells the caller whether it has one to free. They expect the
 * fixture not to be loaded when they start, so each test must leave the process without a
 * reference to it.
 */
#include "platform/ModuleResource.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

std::string FixtureDll() { return WStringToUtf8(test::ExeDirectory() + L"\\zel_resource_fixture.dll"); }

std::string Text(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(LoadResourceFromModule, ByIntegerIdAndByName) {
  struct Case {
    const char* resource;
    std::string expected;
  };
  // The first two non-empty pieces are type and name, so ",ZELTEXT,,7," means ZELTEXT and 7. A
  // text with fewer pieces gives the same empty result as a resource that does not exist.
  const Case cases[] = {
      {"UCDC_DEFCOPY,110", "default copy package\n"},
      {"ZELTEXT,GREETING", "hello by name"},
      {"zeltext,greeting", "hello by name"},  // Windows resource names ignore case
      {"ZELTEXT,7", "seven"},
      {",ZELTEXT,,7,", "seven"},               // empty pieces are skipped
      {"300,WELCOME", "numbered type"},
      {"UCDC_DEFCOPY,111", ""},
      {"UCDC_DEFCOPY,GREETING", ""},
      {"NOSUCHTYPE,110", ""},
      {"UCDC_DEFCOPY", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The old bytes must be gone after every call, failed ones included; appending to the vector
    // or leaving it untouched would fail the comparison below.
    std::vector<u8> out = {1, 2, 3};
    EXPECT_EQ(LoadResourceFromModule(out, FixtureDll(), c.resource), c.expected.size()) << c.resource;
    EXPECT_EQ(Text(out), c.expected) << c.resource;
  }
}

TEST(LoadResourceFromModule, MissingModuleSearchesTheHostExecutable) {
  test::TempDir dir;
  std::vector<u8> out = {1};
  // The fixture does hold this resource, so 0 also shows that the call did not turn to that DLL.
  EXPECT_EQ(LoadResourceFromModule(out, WStringToUtf8(dir.Join(L"missing.dll")), "UCDC_DEFCOPY,110"), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(LoadResourceFromModule(out, "", "UCDC_DEFCOPY,110"), 0u);
}

TEST(GetResourceModule, MapsAnUnloadedFileAsDataAndReleasesIt) {
  bool loadedHere = false;
  ModuleHandle module = GetResourceModule(FixtureDll(), loadedHere);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(loadedHere);
  FreeLibrary(module);
  HMODULE stillLoaded = nullptr;
  // The flag makes this a pure lookup. Without it a successful call would add a reference of its
  // own.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  Utf8ToWString(FixtureDll()).c_str(), &stillLoaded));

  std::vector<u8> out;
  EXPECT_GT(LoadResourceFromModule(out, FixtureDll(), "UCDC_DEFCOPY,110"), 0u);
  // The call released its own data mapping.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  Utf8ToWString(FixtureDll()).c_str(), &stillLoaded));
}

TEST(GetResourceModule, AlreadyLoadedModuleKeepsItsReferenceCount) {
  std::wstring path = Utf8ToWString(FixtureDll());
  HMODULE loaded = LoadLibraryW(path.c_str());
  ASSERT_NE(loaded, nullptr);
  // Starts as the opposite of the expected value, so the call itself must have written false.
  bool loadedHere = true;
  EXPECT_EQ(GetResourceModule(FixtureDll(), loadedHere), loaded);
  EXPECT_FALSE(loadedHere);
  std::vector<u8> out;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadResourceFromModule(out, FixtureDll(), "ZELTEXT,7"), 5u);
  // One FreeLibrary balances the one load: a call that freed or added a reference shows here.
  ASSERT_TRUE(FreeLibrary(loaded));
  HMODULE after = nullptr;
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &after));
}

TEST(GetResourceModule, RelativeNameIsTakenFromThisLibrarysFolder) {
  // Away from the fixture's folder, so that no search path finds it by chance.
  test::TempDir dir;
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  std::vector<u8> out;
  size_t size = LoadResourceFromModule(out, "zel_resource_fixture.dll", "ZELTEXT,GREETING");
  // The current directory belongs to the whole process, so it is put back before any check and
  // before the temporary folder goes away; Windows does not remove a folder that is a process's
  // current directory.
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(Text(out), "hello by name");
}

TEST(GetResourceModule, EmptyPathIsTheHostExecutable) {
  bool loadedHere = true;
  // Null is no failure here: the Win32 resource functions take a null module as the executable of
  // the process. Nothing was loaded, so there is nothing to free.
  EXPECT_EQ(GetResourceModule("", loadedHere), nullptr);
  EXPECT_FALSE(loadedHere);
  EXPECT_EQ(GetResourceDefaultModule(), nullptr);
}

TEST(ToResourceId, DecimalDigitsOnlyMakeAnInteger) {
  struct Case {
    const wchar_t* text;
    bool isInteger;
    u16 id;
  };
  // The number is cut to 16 bits: 65536 becomes 0 and 70000 becomes 70000 - 65536 = 4464. A sign,
  // a blank, a trailing letter or an empty text makes the piece a name instead.
  const Case cases[] = {{L"110", true, 110}, {L"0", true, 0}, {L"65536", true, 0}, {L"70000", true, 4464},
                        {L"110a", false, 0}, {L"-1", false, 0}, {L" 7", false, 0}, {L"", false, 0},
                        {L"UCDC_DEFCOPY", false, 0}};
  for (const Case& c : cases) {
    ResourceId id = ToResourceId(c.text);
    EXPECT_EQ(id.isInteger, c.isInteger) << WStringToUtf8(c.text);
    if (c.isInteger) EXPECT_EQ(id.id, c.id) << WStringToUtf8(c.text);
    else EXPECT_EQ(id.name, c.text);
  }
}

TEST(SplitResourceSpec, TypeThenName) {
  std::wstring type, name;
  SplitResourceSpec("UCDC_DEFCOPY,110", type, name);
  EXPECT_EQ(type, L"UCDC_DEFCOPY");
  EXPECT_EQ(name, L"110");
  // The strings still hold the first call's results, so the missing name must overwrite "110" with
  // an empty text.
  SplitResourceSpec("ONLYTYPE", type, name);
  EXPECT_EQ(type, L"ONLYTYPE");
  EXPECT_EQ(name, L"");
}

}  // namespace
}  // namespace zel
