/*
 * Checks the path functions of the platform layer, mostly through tables of inputs and expected
 * results, with further tests that work on real files and folders below a temporary folder. Two
 * fixtures place a fake function in the FilePathApi seam, one for known folders and one for the
 * network name of a mapped drive, so those results do not depend on the machine. The fakes are
 * plain functions and take their settings from globals, so SetUp has to set these before a test
 * body runs. Other tests call the real system and rely on its folders, its C: drive and the name
 * of the test program.
 */
#include "foundation/ScopedHandle.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winnetwk.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::CurrentDirectoryScope;
using test::MakeJunction;
using test::TempDir;

// Makes an empty file and closes it on return, so later calls find the name taken but not locked.
// CREATE_ALWAYS also empties a file that is already there. A failed ASSERT_TRUE leaves only this
// function; the calling test runs on with the failure recorded.
void Touch(const std::wstring& path) {
  ScopedFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file);
}

TEST(FilePath, ConstructorsAndUtf8) {
  // The casts pick the overload, since a bare nullptr would fit both pointer constructors. A null
  // pointer of either kind has to give an empty path.
  EXPECT_TRUE(FilePath(static_cast<const wchar_t*>(nullptr)).IsEmpty());
  EXPECT_TRUE(FilePath(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(FilePath().IsEmpty());
  // "C:\Über\日本" in UTF-8.
  const char* utf8 = "C:\\\xC3\x9C" "ber\\\xE6\x97\xA5\xE6\x9C\xAC";
  // The literal is split before "ber" because a hex escape takes every hex digit that follows:
  // unsplit, \x9C would swallow the b and the e as well.
  FilePath path(utf8);
  EXPECT_EQ(path.Value(), L"C:\\\u00DCber\\\u65E5\u672C");
  EXPECT_EQ(path.ToUtf8(), utf8);
  EXPECT_EQ(FilePath(std::string(utf8)).Value(), path.Value());
  FilePath copy(path);
  EXPECT_EQ(copy.Value(), path.Value());
}

TEST(StripTrailingSeparators, Table) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\", L"C:"},      {L"ab\\/", L"ab"},   {L"a\\", L"a\\"}, {L"C:\\data\\\\", L"C:\\data"},
      {L"\\", L"\\"},        {L"", L""},          {L"abc", L"abc"}, {L"x//", L"x/"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.in;
    StripTrailingSeparators(text);
    EXPECT_EQ(text, c.out) << "input " << WStringToUtf8(c.in);
  }
}

// A relative part with a drive or a double backslash replaces the base, while a single leading
// backslash is joined below it: C:\data + \sub gives C:\data\sub. Dot parts are folded, but the
// climb stops at the root, so C:\a + ..\..\.. ends at C: and \\srv\share stays whole. A leading .
// or .. of the base is kept.
TEST(AppendPath, Table) {
  struct Case {
    const wchar_t* base;
    const wchar_t* relative;
    const wchar_t* joined;
  } cases[] = {
      {L".\\cfg", L"a.json", L".\\cfg\\a.json"},
      {L"..\\x\\", L"y", L"..\\x\\y"},
      {L"..", L"\\y", L"..\\y"},
      {L"C:\\data\\", L"", L"C:\\data"},
      {L"C:\\data", L"sub\\f.txt", L"C:\\data\\sub\\f.txt"},
      {L"C:\\data", L"\\sub", L"C:\\data\\sub"},
      {L"C:\\data", L"sub\\", L"C:\\data\\sub"},
      {L"C:\\data", L"D:\\other", L"D:\\other"},
      {L"C:\\data", L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
      {L"C:\\data\\a", L"..\\b", L"C:\\data\\b"},
      {L"C:\\data", L".\\b\\.\\c", L"C:\\data\\b\\c"},
      {L"C:\\data", L"a\\\\b", L"C:\\data\\a\\b"},
      {L"C:\\data\\x\\..", L"y", L"C:\\data\\y"},
      {L"C:\\a", L"..\\..\\..", L"C:"},
      {L"\\\\srv\\share", L"..\\..", L"\\\\srv\\share"},
      {L"\\\\srv\\share\\", L"d", L"\\\\srv\\share\\d"},
      {L"C:\\", L"x", L"C:\\x"},
      {L"", L"x", L"x"},
      {L"x", L"", L"x"},
      {L"", L"", L""},
      // A join that climbs back to where a relative base began is the current folder.
      {L"x", L"..", L"."},
      {L"x\\y", L"..\\..", L"."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendPath(c.base, c.relative).Value(), c.joined)
        << WStringToUtf8(c.base) << " + " << WStringToUtf8(c.relative);
  }
}

TEST(AppendPath, LongJoinIsNotCutOrEmptied) {
  // Past MAX_PATH the shell's join gives an empty path, which a later walk or delete would
  // take as the current folder.
  std::wstring base = L"C:\\" + std::wstring(150, L'a');
  std::wstring relative = std::wstring(150, L'b') + L"\\..\\" + std::wstring(140, L'c');
  FilePath joined = AppendPath(base, relative);
  EXPECT_EQ(joined.Value(), base + L"\\" + std::wstring(140, L'c'));
  // The folded result has 3 + 150 + 1 + 140 = 294 characters, so it is past MAX_PATH (260) even
  // after the b part and its .. have gone.
  EXPECT_GT(joined.Length(), 290u);

  std::wstring deep = L"C:\\root";
  // Grows the path one join at a time, so a limit inside any single join would show. The end
  // length is 7 for C:\root, 10 * 9 for segments 0 to 9 and 30 * 10 for 10 to 39, which is 397.
  for (int i = 0; i < 40; ++i) deep = AppendPath(deep, L"segment" + std::to_wstring(i)).Value();
  EXPECT_GT(deep.size(), 300u);
  // rfind with position 0 can match only at the start, so this is a starts-with test: the front of
  // the path must survive all 40 joins.
  EXPECT_EQ(deep.rfind(L"C:\\root\\segment0\\segment1\\", 0), 0u);
  EXPECT_EQ(GetFileName(deep).Value(), L"segment39");
  EXPECT_EQ(CanonicalizePath(deep + L"\\..").Value(), GetParentPath(deep).Value());
}

// A drive root is its own parent and its own name, which a loop that climbs with GetParentPath has
// to allow for, as it never reaches an empty path. The parent of C:\a keeps its backslash, unlike
// deeper parents. Only the last dot of the last component starts the extension, so x.tar.gz has
// the stem x.tar and C:\a.d\file has no extension.
TEST(PathParts, ParentFileNameExtension) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
    const wchar_t* name;
    const wchar_t* extension;
    const wchar_t* stem;
  } cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a", L"b.txt", L".txt", L"b"},
      {L"C:\\a", L"C:\\", L"a", L"", L"a"},
      {L"C:\\", L"C:\\", L"C:\\", L"", L"C:\\"},
      {L"name", L"", L"name", L"", L"name"},
      {L"dir\\x.tar.gz", L"dir", L"x.tar.gz", L".gz", L"x.tar"},
      {L"C:\\a.d\\file", L"C:\\a.d", L"file", L"", L"file"},
      {L"\\\\srv\\share", L"\\\\srv", L"share", L"", L"share"},
      {L"\\a", L"\\", L"a", L"", L"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WStringToUtf8(c.path));
    EXPECT_EQ(GetParentPath(c.path).Value(), c.parent);
    EXPECT_EQ(GetFileName(c.path).Value(), c.name);
    EXPECT_EQ(GetExtension(c.path), c.extension);
    EXPECT_EQ(FilePath(c.path).GetStem().Value(), c.stem);
  }
}

// The dot before the new extension is optional. Null, an empty text and a lone dot all mean
// removal, and only the last extension goes: a.b.c becomes a.b.
TEST(ReplaceExtension, Table) {
  EXPECT_EQ(ReplaceExtension(L"C:\\t\\copy.bin", L".zip").Value(), L"C:\\t\\copy.zip");
  EXPECT_EQ(ReplaceExtension(L"C:\\t\\copy.bin", L"zip").Value(), L"C:\\t\\copy.zip");
  EXPECT_EQ(ReplaceExtension(L"C:\\t\\a.b.c", nullptr).Value(), L"C:\\t\\a.b");
  EXPECT_EQ(ReplaceExtension(L"C:\\t\\a.b.c", L"").Value(), L"C:\\t\\a.b");
  EXPECT_EQ(ReplaceExtension(L"C:\\t\\a.b.c", L".").Value(), L"C:\\t\\a.b");
  // The dot in the folder t.d is no extension, so .x is added to a and the folder name stays.
  EXPECT_EQ(ReplaceExtension(L"C:\\t.d\\a", L"x").Value(), L"C:\\t.d\\a.x");
}

// C:a and \a count as not relative, although Windows completes them from a current folder or
// drive. An empty path does count as relative.
TEST(IsRelativePath, Table) {
  EXPECT_TRUE(IsRelativePath(L"a\\b"));
  EXPECT_TRUE(IsRelativePath(L".\\a"));
  EXPECT_TRUE(IsRelativePath(L""));
  EXPECT_FALSE(IsRelativePath(L"C:\\a"));
  EXPECT_FALSE(IsRelativePath(L"C:a"));
  EXPECT_FALSE(IsRelativePath(L"\\a"));
  EXPECT_FALSE(IsRelativePath(L"\\\\srv\\share"));
}

// Unlike AppendPath, which keeps the .. of a base such as ..\x\, this drops a leading .. so that
// ..\a becomes a. A path that folds to nothing becomes a dot, yet an empty input stays empty.
// Climbing stops at the drive or share, and a drive root loses its backslash.
TEST(CanonicalizePath, Table) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L"C:\\a\\.\\b\\..\\c\\", L"C:\\a\\c"},
      {L"C:\\..\\..", L"C:"},
      {L"C:\\", L"C:"},
      {L"..\\a", L"a"},
      {L"a\\..", L"."},
      {L"\\\\srv\\share\\..\\x", L"\\\\srv\\share\\x"},
      {L"\\x\\..\\..\\y", L"\\y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalizePath(c.in).Value(), c.out) << WStringToUtf8(c.in);
  }
}

// Paths are compared after folding dot parts, trailing slashes and case. C:\a against C:\ab and
// C:\a\b against C:\a guard against a comparison that stops at the shorter text.
TEST(ComparePaths, EqualAndUnequal) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  } cases[] = {
      {L"c:\\Data\\X\\..\\y\\", L"C:\\DATA\\y", true},
      {L"C:\\a\\.\\b", L"C:\\a\\b", true},
      {L"C:\\a\\b\\\\", L"C:\\A\\B", true},
      {L"C:\\", L"C:", true},
      {L"C:\\a", L"C:\\ab", false},
      {L"C:\\a", L"D:\\a", false},
      {L"C:\\a\\b", L"C:\\a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WStringToUtf8(c.a) + " vs " + WStringToUtf8(c.b));
    // Only zero or not zero is checked here, so the sign for unequal paths is not pinned down.
    // Both operators must agree with it.
    EXPECT_EQ(ComparePaths(c.a, c.b) == 0, c.equal);
    EXPECT_EQ(FilePath(c.a) == FilePath(c.b), c.equal);
    EXPECT_EQ(FilePath(c.a) != FilePath(c.b), !c.equal);
  }
}

TEST(ComparePaths, RelativeIsTakenFromTheCurrentFolder) {
  TempDir dir;
  // Declared after dir and so destroyed before it: Windows does not remove a folder that is still
  // the current folder of a process.
  CurrentDirectoryScope scope(dir.path());
  EXPECT_EQ(ComparePaths(L"sub\\f.txt", dir.Join(L"sub\\f.txt")), 0);
  EXPECT_EQ(ComparePaths(L".\\x\\..\\y", dir.Join(L"y")), 0);
  EXPECT_EQ(NormalizePath(L"k").Value(), CanonicalizePath(dir.Join(L"k")).Value());
  EXPECT_EQ(GetCurrentDirectoryPath(), FilePath(dir.path()));
}

// The match must end at a component border, so C:\a is no prefix of C:\ab, though its characters
// match. A path is a prefix of itself, and both sides are folded first: C:\x\..\a counts as C:\a.
TEST(IsPathPrefix, WholeComponents) {
  struct Case {
    const wchar_t* prefix;
    const wchar_t* path;
    bool expected;
  } cases[] = {
      {L"C:\\a", L"C:\\a\\b", true},     {L"c:\\A\\", L"C:\\a\\b", true},
      {L"C:\\a", L"C:\\ab", false},      {L"C:\\a", L"C:\\ab\\c", false},
      {L"C:\\a\\b", L"C:\\a", false},    {L"C:\\a", L"C:\\a", true},
      {L"C:\\", L"C:\\x", true},         {L"C:\\x\\..\\a", L"C:\\a\\b", true},
      {L"\\\\srv\\s", L"\\\\srv\\s\\x", true}, {L"D:\\a", L"C:\\a\\b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPathPrefix(c.prefix, c.path), c.expected)
        << WStringToUtf8(c.prefix) << " of " << WStringToUtf8(c.path);
  }
}

TEST(GetPathRoot, DriveAndUnc) {
  EXPECT_EQ(GetPathRoot(L"C:\\a\\b").Value(), L"C:");
  EXPECT_EQ(GetPathRoot(L"C:\\").Value(), L"C:");
  // The root of a network path is the server alone, without the share, so two shares on one server
  // have the same root.
  EXPECT_EQ(GetPathRoot(L"\\\\srv\\share\\x").Value(), L"\\\\srv");
  EXPECT_EQ(ComparePaths(GetPathRoot(L"C:\\a"), L"C:\\"), 0);
}

// The number goes between name and extension, starts at 1 and rises until the name is free:
// canWrite12.34, then canWrite121.34, then canWrite122.34. Touch takes each name in turn, which is
// what moves the next call on. The extension may come with or without its dot.
TEST(MakeUniqueFilePath, Sequences) {
  TempDir dir;
  FilePath folder(dir.path());
  EXPECT_EQ(MakeUniqueFilePath(folder, L"canWrite12", L"34").Value(), dir.Join(L"canWrite12.34"));
  Touch(dir.Join(L"canWrite12.34"));
  EXPECT_EQ(MakeUniqueFilePath(folder, L"canWrite12", L"34").Value(), dir.Join(L"canWrite121.34"));
  Touch(dir.Join(L"canWrite121.34"));
  EXPECT_EQ(MakeUniqueFilePath(folder, L"canWrite12", L".34").Value(), dir.Join(L"canWrite122.34"));

  // A free name for an existing folder: the folder itself, then the folder with 1, 2...
  FilePath data = AppendPath(folder, L"data");
  EXPECT_EQ(MakeUniqueFilePath(data, nullptr, nullptr).Value(), data.Value());
  ASSERT_TRUE(CreateDirectories(data));
  EXPECT_EQ(MakeUniqueFilePath(data, nullptr, nullptr).Value(), data.Value() + L"1");
  ASSERT_TRUE(CreateDirectories(data.Value() + L"1"));
  EXPECT_EQ(MakeUniqueFilePath(data, nullptr, nullptr).Value(), data.Value() + L"2");
}

TEST(MakeUniqueFilePath, NameWithAnExtensionStillAdvances) {
  // Numbering a.b to a.b1 and then removing the extension would try "a" forever.
  TempDir dir;
  Touch(dir.Join(L"a"));
  // With a null extension the .b is removed, so the first candidate is a. That exists, so the
  // number is put on a itself and gives a1.
  EXPECT_EQ(MakeUniqueFilePath(dir.path(), L"a.b", nullptr).Value(), dir.Join(L"a1"));
  Touch(dir.Join(L"a.zip"));
  EXPECT_EQ(MakeUniqueFilePath(dir.path(), L"a.b", L"zip").Value(), dir.Join(L"a1.zip"));
}

TEST(FileTests, ExistsDirectoryAndCreate) {
  TempDir dir;
  std::wstring file = dir.Join(L"f.txt");
  Touch(file);
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_FALSE(IsLinkDirectory(dir.path()));
  EXPECT_FALSE(PathExists(dir.Join(L"missing")));
  EXPECT_FALSE(PathExists(FilePath()));
  EXPECT_FALSE(IsDirectory(dir.Join(L"missing")));

  std::wstring nested = dir.Join(L"a\\b\\c");
  EXPECT_TRUE(CreateDirectories(nested));
  EXPECT_TRUE(IsDirectory(nested));
  // A folder that already exists counts as success, so callers need not test for it first.
  EXPECT_TRUE(CreateDirectories(nested));

  // An existing file is not a folder, and nothing is made in its place or below it.
  EXPECT_FALSE(CreateDirectories(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(CreateDirectories(file + L"\\sub"));
  EXPECT_FALSE(PathExists(file + L"\\sub"));
  EXPECT_FALSE(CreateDirectories(FilePath()));
}

TEST(FileTests, JunctionIsALinkDirectory) {
  TempDir dir;
  std::wstring target = dir.Join(L"target");
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  std::wstring link = dir.Join(L"link");
  // GTEST_SKIP returns from the test, so on a volume without junctions the checks below do not
  // run.
  if (!MakeJunction(link, target)) GTEST_SKIP() << "junctions not supported here";
  EXPECT_TRUE(IsLinkDirectory(link));
  EXPECT_TRUE(IsDirectory(link));
  EXPECT_FALSE(IsLinkDirectory(target));
  // RemoveDirectoryW on a junction takes away the link and leaves the target, so the clean-up of
  // the temporary folder no longer meets a link.
  RemoveDirectoryW(link.c_str());
}

TEST(Folders, TempAndCurrent) {
  FilePath temp = GetTempDirectory();
  ASSERT_FALSE(temp.IsEmpty());
  // The temporary folder ends in a backslash, unlike the results of CanonicalizePath, so code that
  // adds a name by hand must allow for it.
  EXPECT_EQ(temp.Value().back(), L'\\');
  EXPECT_TRUE(IsDirectory(temp));
  EXPECT_TRUE(IsDirectory(GetCurrentDirectoryPath()));
}

TEST(Folders, RealKnownFoldersExist) {
  for (KnownFolder folder : {KnownFolder::kLocalAppData, KnownFolder::kRoamingAppData,
                             KnownFolder::kProgramData, KnownFolder::kProgramFilesCommon}) {
    FilePath path = GetKnownFolderPath(folder);
    EXPECT_FALSE(path.IsEmpty()) << static_cast<int>(folder);
    EXPECT_TRUE(IsDirectory(path)) << path.ToUtf8();
  }
  EXPECT_TRUE(GetKnownFolderPath(static_cast<KnownFolder>(5)).IsEmpty());
}

// Folders chosen by the test, below a temporary folder.
std::wstring g_fakeRoot;
// Stands in for the system's folder lookup. It reads g_fakeRoot at each call, so the root must be
// set by then. The empty path for kProgramFilesCommon plays the part of a failed lookup.
FilePath FakeKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kLocalAppData: return FilePath(g_fakeRoot + L"\\local");
    case KnownFolder::kRoamingAppData: return FilePath(g_fakeRoot + L"\\roaming");
    case KnownFolder::kProgramData: return FilePath(g_fakeRoot + L"\\programdata");
    case KnownFolder::kProgramFilesCommon: return FilePath();
  }
  return FilePath();
}

// The members are built before SetUp runs, so dir_ already has its path when g_fakeRoot is set.
// The seam is declared after dir_ and therefore ends before the folder does.
class KnownFolderSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeRoot = dir_.path();
  }
  TempDir dir_;
  test::ScopedSeam<FilePathApi> folders_{&SetFilePathApiForTesting, {&FakeKnownFolder, nullptr}};
};

TEST_F(KnownFolderSeam, SpecialPathsComeFromTheProvider) {
  EXPECT_EQ(GetSpecialPath(0, false).Value(), dir_.Join(L"local"));
  EXPECT_EQ(GetSpecialPath(1, false).Value(), dir_.Join(L"roaming"));
  EXPECT_EQ(GetSpecialPath(2, false).Value(), dir_.Join(L"programdata"));
  // Without the create flag only a name is returned; the same kind of call with true, further
  // down, does make the folder.
  EXPECT_FALSE(PathExists(dir_.Join(L"local")));
  // A provider failure is an empty path, and create then makes nothing.
  EXPECT_TRUE(GetSpecialPath(9, true).IsEmpty());

  EXPECT_EQ(GetSpecialPath(1, true).Value(), dir_.Join(L"roaming"));
  EXPECT_TRUE(IsDirectory(dir_.Join(L"roaming")));
}

TEST(SpecialPath, ExecutableLibraryAndUnknownIds) {
  wchar_t exe[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  FilePath host = GetSpecialPath(3, false);
  EXPECT_EQ(host.Value(), CanonicalizePath(exe).Value());
  // The file name of the test program is fixed here, so renaming that build target breaks this
  // test.
  EXPECT_EQ(GetFileName(host).Value(), L"platform_tests.exe");
  EXPECT_EQ(GetSpecialPath(6, false).Value(), host.Value());
  // The tests link the library statically, so "this library" is the test exe.
  EXPECT_EQ(GetSpecialPath(4, false).Value(), host.Value());
  EXPECT_EQ(GetSpecialPath(5, false).Value(), host.Value());
  EXPECT_EQ(GetSpecialPath(7, false).Value(), GetParentPath(host).Value());
  EXPECT_EQ(GetSpecialPath(8, false).Value(), GetParentPath(host).Value());
  EXPECT_EQ(ComparePaths(GetSpecialPath(7, false), test::ExeDirectory()), 0);
  // Ids 0 to 9 are used in these tests; 10 is the first one past them, and any such id must give
  // an empty path.
  for (int id : {10, -1, 100}) EXPECT_TRUE(GetSpecialPath(id, false).IsEmpty()) << id;
}

// The flag chooses how the first argument is read: true for an address inside a module, false for
// a module handle. If a look-up by address took a reference, the three rounds would leave the
// library loaded after the single FreeLibrary, and GetModuleHandleW, which adds no reference
// itself, would still find it.
TEST(GetModulePath, LookupByAddressLeavesTheModuleUnloadable) {
  std::wstring dll = test::ExeDirectory() + L"\\zel_path_probe.dll";
  HMODULE module = LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr);
  FARPROC probe = GetProcAddress(module, "ZelPathProbe");
  ASSERT_NE(probe, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ComparePaths(GetModulePath(reinterpret_cast<const void*>(probe), true), dll), 0);
  }
  EXPECT_EQ(ComparePaths(GetModulePath(module, false), dll), 0);
  // One FreeLibrary for the one LoadLibrary unloads it: the look-ups took no reference.
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(L"zel_path_probe.dll"), nullptr);
}

TEST(GetModulePath, AddressOutsideAnyModuleIsEmpty) {
  std::vector<char> heap(64);
  EXPECT_TRUE(GetModulePath(heap.data(), true).IsEmpty());
}

// A mapped drive Z: for \\filer\pub, as WNetGetUniversalNameW reports it.
int g_universalCalls = 0;
// Makes the fake fail at the first call whose buffer is large enough, so after a size query that
// went well.
bool g_failSecondCall = false;
// Follows the two-step protocol of the real function: a buffer that is too small gets
// ERROR_MORE_DATA and the needed size, and a large enough one gets the name. Drives other than Z:
// report ERROR_NOT_CONNECTED, as an unmapped drive does.
unsigned long FakeUniversalName(const wchar_t* local, unsigned long level, void* buffer,
                                unsigned long* size) {
  ++g_universalCalls;
  if (level != UNIVERSAL_NAME_INFO_LEVEL) return ERROR_INVALID_LEVEL;
  if (local[0] != L'Z' && local[0] != L'z') return ERROR_NOT_CONNECTED;
  // local + 2 skips the drive letter and colon: Z:\docs\a.txt leaves \docs\a.txt, which gives
  // \\filer\pub\docs\a.txt.
  std::wstring unc = std::wstring(L"\\\\filer\\pub") + (local + 2);
  // The size is in bytes and covers the struct, the text and its terminator. For Z:\docs the name
  // has 16 characters, so 17 * 2 = 34 bytes follow the struct.
  unsigned long needed =
      static_cast<unsigned long>(sizeof(UNIVERSAL_NAME_INFOW) + (unc.size() + 1) * sizeof(wchar_t));
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (g_failSecondCall) return ERROR_NO_NETWORK;
  auto* info = static_cast<UNIVERSAL_NAME_INFOW*>(buffer);
  // The text lies directly behind the struct in the caller's buffer, so lpUniversalName is valid
  // only as long as that buffer.
  auto* text = reinterpret_cast<wchar_t*>(info + 1);
  std::memcpy(text, unc.c_str(), (unc.size() + 1) * sizeof(wchar_t));
  info->lpUniversalName = text;
  return NO_ERROR;
}

class UniversalNameSeam : public ::testing::Test {
 protected:
  // The globals outlive each test, so they are reset here; a failure switched on by one test would
  // otherwise reach the next.
  void SetUp() override {
    g_universalCalls = 0;
    g_failSecondCall = false;
  }
  test::ScopedSeam<FilePathApi> universal_{&SetFilePathApiForTesting,
                                           {nullptr, &FakeUniversalName}};
};

TEST_F(UniversalNameSeam, MappedDriveBecomesItsUncName) {
  FilePath path(L"Z:\\docs\\a.txt");
  EXPECT_TRUE(ToUniversalPath(path));
  EXPECT_EQ(path.Value(), L"\\\\filer\\pub\\docs\\a.txt");
  // The other path functions translate the drive too, so a mapped path and its network name
  // compare as equal and share a root.
  EXPECT_EQ(CanonicalizePath(L"z:\\x\\..\\docs\\").Value(), L"\\\\filer\\pub\\docs");
  EXPECT_EQ(ComparePaths(L"Z:\\docs", L"\\\\FILER\\pub\\docs\\"), 0);
  EXPECT_TRUE(IsPathPrefix(L"\\\\filer\\pub", L"Z:\\docs"));
  EXPECT_EQ(GetPathRoot(L"Z:\\docs").Value(), L"\\\\filer");
}

TEST_F(UniversalNameSeam, LocalDrivesAndFailuresKeepThePath) {
  FilePath local(L"C:\\docs");
  EXPECT_FALSE(ToUniversalPath(local));
  EXPECT_EQ(local.Value(), L"C:\\docs");

  // The size query still succeeds, then the real request fails. The path must not be left empty or
  // half changed.
  g_failSecondCall = true;
  FilePath mapped(L"Z:\\docs");
  EXPECT_FALSE(ToUniversalPath(mapped));
  EXPECT_EQ(mapped.Value(), L"Z:\\docs");

  // Only drive-letter paths are looked up.
  g_universalCalls = 0;
  FilePath unc(L"\\\\filer\\pub\\x");
  EXPECT_FALSE(ToUniversalPath(unc));
  FilePath relative(L"docs");
  EXPECT_FALSE(ToUniversalPath(relative));
  EXPECT_EQ(g_universalCalls, 0);
}

// Uses no seam, so the real system function answers, and C: must be a local drive on the test
// machine.
TEST(ToUniversalPath, RealCallKeepsLocalDrives) {
  FilePath path(L"C:\\windows");
  EXPECT_FALSE(ToUniversalPath(path));
  EXPECT_EQ(path.Value(), L"C:\\windows");
}

}  // namespace
}  // namespace zel
