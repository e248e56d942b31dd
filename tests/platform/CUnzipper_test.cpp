/*
 * Unpacks real archives with CUnzipper and then looks at what is on disk. Each test works in its
 * own temporary folder; apart from one copied fixture and one junk file, the archives are built by
 * MakeStoredArchive and saved with WriteBytes. The failure tests check the files left behind as
 * well as the false result: extraction is expected to stop at the first bad entry, keep what was
 * written before it and leave nothing of the bad one.
 */
#include "platform/CUnzipper.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "foundation/TimeUtils.h"
#include "tests/platform/CUnzipperTestArchive.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::ArchiveEntry;
using test::Exists;
using test::List;

// The file is opened without sharing, so the handle has to be closed before CUnzipper can open the
// same path; as a local object it goes away on return. A short write counts as failure.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::string ReadAll(const std::wstring& path) {
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  // An absent file gives this marker, so that it can be told from an empty file, which gives "".
  if (!file) return "<missing>";
  std::string text(static_cast<size_t>(GetFileSize(file.Get(), nullptr)), '\0');
  DWORD read = 0;
  if (!text.empty()) ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  text.resize(read);
  return text;
}

std::time_t LastWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  ULARGE_INTEGER value;
  value.LowPart = data.ftLastWriteTime.dwLowDateTime;
  value.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // File times count 100 ns units from 1601 and time_t counts seconds from 1970. The subtraction
  // moves the start and the division drops fractions: 116444736010000000 becomes 1.
  return static_cast<std::time_t>((value.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

// The same moment as the default dosTime and dosDate of ArchiveEntry. std::tm counts years from
// 1900 and months from zero, so 0 is January. The second is even, so DOS time can hold it exactly.
std::time_t FixtureTime() {
  std::tm stored = {};
  stored.tm_year = 2020 - 1900;
  stored.tm_mon = 0;
  stored.tm_mday = 2;
  stored.tm_hour = 13;
  stored.tm_min = 4;
  stored.tm_sec = 6;
  return static_cast<std::time_t>(MakeTime(&stored));
}

TEST(CUnzipper, ExtractsTheGeneratedArchiveBesideItself) {
  test::TempDir dir;
  // The blank and the accented letter check that the archive path survives as wide text.
  std::wstring archive = dir.Join(L"copy \u00e9.zip");
  ASSERT_TRUE(CopyFileW((test::ExeDirectory() + L"\\zel_fixture.zip").c_str(), archive.c_str(), FALSE));

  CUnzipper unzipper(archive);
  EXPECT_EQ(unzipper.GetDefaultDestination(), FilePath(dir.path()));
  ASSERT_EQ(unzipper.GetEntryCount(), 4u);

  ASSERT_TRUE(unzipper.GotoFirstEntry());
  CUnzipper::EntryInfo info;
  ASSERT_TRUE(unzipper.GetCurrentEntryInfo(info));
  EXPECT_EQ(info.path.Value(), L"d");
  EXPECT_TRUE(info.isDirectory);
  ASSERT_TRUE(unzipper.GotoNextEntry());
  ASSERT_TRUE(unzipper.GetCurrentEntryInfo(info));
  EXPECT_EQ(info.path.Value(), L"d\\f.txt");
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.uncompressedSize, 17u);
  EXPECT_EQ(info.modificationTime, FixtureTime());

  std::vector<u64> progress;
  // Returning 0 lets the extraction go on; ProgressAnswerEndsTheEntry shows what 1 does. The
  // callback writes to a local vector, so that vector has to outlive the extractions made through
  // it.
  unzipper.SetProgressCallback([&](const CUnzipper::Progress& p) {
    EXPECT_EQ(p.state, CUnzipper::kStateWriting);
    progress.push_back(p.bytesWritten);
    return 0;
  });
  ASSERT_TRUE(unzipper.UnzipAll(nullptr));
  EXPECT_EQ(ReadAll(dir.Join(L"d\\f.txt")), "file in a folder\n");
  EXPECT_EQ(ReadAll(dir.Join(L"empty.txt")), "");
  std::string big = ReadAll(dir.Join(L"big.txt"));
  EXPECT_EQ(big.size(), 65536u);
  EXPECT_EQ(big.substr(0, 20), "0123456789abcdef0123");
  // The count starts afresh for each file, otherwise the second value would be 65553. The folder
  // and the empty file report nothing. This check stands before the second UnzipAll, which runs
  // with the same callback installed.
  EXPECT_EQ(progress, (std::vector<u64>{17, 65536}));
  EXPECT_EQ(LastWriteTime(dir.Join(L"empty.txt")), FixtureTime());
  EXPECT_EQ(LastWriteTime(dir.Join(L"d\\f.txt")), FixtureTime());

  // A chosen destination instead of the default one.
  test::TempDir other;
  FilePath destination(other.Join(L"out"));
  EXPECT_TRUE(unzipper.UnzipAll(&destination));
  EXPECT_EQ(ReadAll(other.Join(L"out\\d\\f.txt")), "file in a folder\n");

  EXPECT_TRUE(unzipper.Close());
  // A second Close has nothing left to close and says so, and from then on the object behaves like
  // one with no archive.
  EXPECT_FALSE(unzipper.Close());
  EXPECT_EQ(unzipper.GetEntryCount(), 0u);
  EXPECT_FALSE(unzipper.UnzipAll(nullptr));
}

TEST(CUnzipper, RefusesEntriesThatLeaveTheDestination) {
  test::TempDir dir;
  std::wstring outside = dir.path();
  std::string absolute = WStringToUtf8(dir.Join(L"abs.txt"));
  std::string absoluteSlashes = absolute;
  for (char& c : absoluteSlashes)
    if (c == '\\') c = '/';
  // Besides plain climbing, the list has absolute and root-relative paths, a path relative to the
  // current folder of drive C, an NTFS stream name, a network share, and "a/..", which resolves to
  // the destination itself.
  const std::string names[] = {"../x.txt", "..\\x.txt", "a/../../x.txt", "d/../../x.txt", absolute,
                               absoluteSlashes, "/abs.txt", "\\abs.txt", "C:abs.txt", "ok.txt:stream",
                               "..", "a/..", "\\\\server\\share\\x.txt"};
  for (const std::string& name : names) {
    std::wstring archive = dir.Join(L"evil.zip");
    // The harmless first entry shows that extraction had started and that the refusal comes at the
    // second name.
    ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{"first.txt", "fine"}, {name, "escaped"}})));
    FilePath destination(dir.Join(L"dest"));
    {
      // The inner block closes the archive before DeleteFileW below, and the next round writes the
      // same path again.
      CUnzipper unzipper(archive);
      EXPECT_FALSE(unzipper.UnzipAll(&destination)) << name;
    }
    // The listing must match exactly. Taken literally, "../x.txt" would put x.txt beside dest, and
    // it would show up here.
    EXPECT_EQ(List(outside), (std::vector<std::wstring>{L"dest", L"evil.zip"})) << name;
    EXPECT_EQ(List(dir.Join(L"dest")), std::vector<std::wstring>{L"first.txt"}) << name;
    EXPECT_TRUE(DeleteFileW(archive.c_str()));
  }
}

TEST(CUnzipper, DotsThatStayInsideAreWritten) {
  test::TempDir dir;
  std::wstring archive = dir.Join(L"dots.zip");
  // What counts is where the path ends, not whether it has dots: "d/e/../b.txt" resolves to
  // d\b.txt, still inside the destination.
  ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{"d/./a.txt", "a"}, {"d/e/../b.txt", "b"}})));
  CUnzipper unzipper(archive);
  FilePath destination(dir.Join(L"out"));
  EXPECT_TRUE(unzipper.UnzipAll(&destination));
  EXPECT_EQ(ReadAll(dir.Join(L"out\\d\\a.txt")), "a");
  EXPECT_EQ(ReadAll(dir.Join(L"out\\d\\b.txt")), "b");
}

TEST(CUnzipper, CrcDamagedEntryFailsAndLeavesNoFile) {
  test::TempDir dir;
  std::wstring archive = dir.Join(L"damaged.zip");
  // The third value sets damageCrc. The data is stored uncompressed, so its bytes read back
  // normally and only the checksum shows the damage.
  ArchiveEntry damaged{"bad.txt", "contents that do not match", true};
  ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{"good.txt", "good"}, damaged, {"after.txt", "x"}})));
  CUnzipper unzipper(archive);
  EXPECT_FALSE(unzipper.UnzipAll(nullptr));
  EXPECT_EQ(ReadAll(dir.Join(L"good.txt")), "good");
  EXPECT_FALSE(Exists(dir.Join(L"bad.txt")));
  // The entry behind the damaged one is sound, so its absence shows that UnzipAll stopped instead
  // of skipping ahead.
  EXPECT_FALSE(Exists(dir.Join(L"after.txt")));
}

TEST(CUnzipper, ProgressAnswerEndsTheEntry) {
  test::TempDir dir;
  std::wstring archive = dir.Join(L"stop.zip");
  ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{"a.txt", "aaaa"}})));
  CUnzipper unzipper(archive);
  // A nonzero answer makes UnzipAll fail, and the file being written at that moment must not
  // remain.
  unzipper.SetProgressCallback([](const CUnzipper::Progress&) { return 1; });
  EXPECT_FALSE(unzipper.UnzipAll(nullptr));
  EXPECT_FALSE(Exists(dir.Join(L"a.txt")));
}

TEST(CUnzipper, MissingDriveFailsTheFirstFile) {
  DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  // Bit 0 of the drive mask is A, so Q is bit 16. The loop ends at the first letter whose bit is
  // clear.
  for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c)
    if (!(drives & (1u << (c - L'A')))) letter = c;
  if (!letter) GTEST_SKIP() << "no free drive letter";
  test::TempDir dir;
  std::wstring archive = dir.Join(L"a.zip");
  // The folder entry comes before the file, so the run meets both kinds of entry on a drive that
  // does not exist.
  ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{"d/", ""}, {"d/a.txt", "a"}})));
  CUnzipper unzipper(archive);
  FilePath destination(std::wstring(1, letter) + L":\\nowhere");
  EXPECT_FALSE(unzipper.UnzipAll(&destination));
}

TEST(CUnzipper, NameTooLongForTheBufferIsRefused) {
  test::TempDir dir;
  std::wstring archive = dir.Join(L"long.zip");
  ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{std::string(1100, 'n'), "x"}})));
  CUnzipper unzipper(archive);
  // Moving to the entry works in spite of its 1100-character name; the refusal comes when its
  // details are read.
  ASSERT_TRUE(unzipper.GotoFirstEntry());
  CUnzipper::EntryInfo info;
  EXPECT_FALSE(unzipper.GetCurrentEntryInfo(info));
  EXPECT_FALSE(unzipper.UnzipAll(nullptr));
  EXPECT_EQ(List(dir.path()), std::vector<std::wstring>{L"long.zip"});
}

TEST(CUnzipper, ArchiveOpenedByBareNameExtractsIntoTheCurrentFolder) {
  test::TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.Join(L"bare.zip"), test::MakeStoredArchive({{"d/a.txt", "a"}, {"../x.txt", "x"}})));
  wchar_t previous[MAX_PATH] = {};
  // The current folder belongs to the whole process. It is put back before the results are
  // checked, and no ASSERT stands in between, because an early return would leave later tests in a
  // folder that Windows cannot remove while it is current.
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  bool extracted = false;
  {
    CUnzipper unzipper(L"bare.zip");
    // A bare name has no folder part, so the default destination is empty and the entries land
    // relative to the current folder.
    EXPECT_TRUE(unzipper.GetDefaultDestination().IsEmpty());
    extracted = unzipper.UnzipAll(nullptr);
  }
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(extracted);  // the second entry climbs out
  EXPECT_EQ(ReadAll(dir.Join(L"d\\a.txt")), "a");
  EXPECT_FALSE(Exists(dir.Join(L"..\\x.txt")));
}

TEST(CUnzipper, OpensOnlyExistingArchiveFiles) {
  test::TempDir dir;
  CUnzipper missing(dir.Join(L"missing.zip"));
  EXPECT_EQ(missing.GetEntryCount(), 0u);
  EXPECT_FALSE(missing.GotoFirstEntry());
  EXPECT_FALSE(missing.UnzipAll(nullptr));
  // The object whose constructor could not open a file is used again here: a folder and a file
  // that is no archive must both be refused by Open.
  EXPECT_FALSE(missing.Open(dir.path()));
  ASSERT_TRUE(WriteBytes(dir.Join(L"junk.zip"), "not an archive at all"));
  EXPECT_FALSE(missing.Open(dir.Join(L"junk.zip")));

  std::wstring archive = dir.Join(L"one.zip");
  ASSERT_TRUE(WriteBytes(archive, test::MakeStoredArchive({{"a.txt", "a"}})));
  {
    CUnzipper unzipper(archive);
    EXPECT_EQ(unzipper.GetEntryCount(), 1u);
  }
  // The destructor closed the archive.
  EXPECT_TRUE(DeleteFileW(archive.c_str()));
}

}  // namespace
}  // namespace zel
