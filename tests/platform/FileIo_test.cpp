/*
 * Checks reading, writing, handles, write probing, file times and version lookup against real
 * files in a temporary folder. Fixtures are written with plain Win32 calls, so a result does not
 * lean on the functions it judges. In the write tests, the suffix argument picks the path: null
 * writes the target in place, while a string sends the data through a temporary that is then moved
 * over the target, an empty one meaning ".saving". A handle owner passed by address keeps an
 * in-place file open between calls, until a call with size -1 closes it.
 */
#include "platform/FileIo.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::Exists;
using test::List;
using test::ReadRaw;
using test::TempDir;

// Replaces whatever the file held, since CREATE_ALWAYS truncates. A failed ASSERT returns from
// this helper alone; the calling test carries on.
void WriteRaw(const std::wstring& path, const std::string& bytes) {
  ScopedFileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(h.IsValid());
  DWORD put = 0;
  if (!bytes.empty()) {
    ASSERT_TRUE(WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  }
}

// Holds a file open with no sharing at all, so no one else can open, replace or delete it.
ScopedFileHandle HoldExclusive(const std::wstring& path) {
  // OPEN_ALWAYS serves both uses below: an existing target keeps its content, and a missing
  // ".saving" file is created.
  return ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_ALWAYS, 0, nullptr));
}

TEST(ReadTextFile, ByteOrderMarkTable) {
  TempDir dir;
  struct Case {
    const char* name;
    // A std::string with an explicit length carries NUL bytes that a plain literal would end at.
    // The split literals keep a following letter such as A from being read as part of the hex
    // escape.
    std::string bytes;
    // Expected result: UTF-8 without the mark, cut at the first NUL. In the odd-length case the
    // bytes after the mark are 41 00 42; the last unit lacks its high byte, which counts as zero,
    // so the text is "AB".
    std::string text;
  } cases[] = {
      {"utf8 with mark", "\xEF\xBB\xBF{}", "{}"},
      {"utf8 without mark", "{}", "{}"},
      {"utf8 text after NUL dropped", std::string("ab\0cd", 5), "ab"},
      {"utf16le with embedded NUL", std::string("\xFF\xFE" "A\0\0\0B\0", 8), "A"},
      {"utf16le non-ASCII", std::string("\xFF\xFE\xFC\x00" "x\0", 6), "\xC3\xBCx"},
      {"utf16le odd trailing byte", std::string("\xFF\xFE" "A\0B", 5), "AB"},
      {"utf16be", std::string("\xFE\xFF\0A\0B", 6), "AB"},
      {"utf16be mark only", "\xFE\xFF", ""},
      {"utf8 mark only", "\xEF\xBB\xBF", ""},
      {"empty", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::wstring path = dir.Join(L"f" + std::to_wstring(n++));
    WriteRaw(path, c.bytes);
    EXPECT_EQ(ReadTextFile(FilePath(path)), c.text) << c.name;
  }
  // A missing file, a folder and an empty path give the same empty string as an empty file, so the
  // result alone does not reveal a failure.
  EXPECT_EQ(ReadTextFile(FilePath(dir.Join(L"missing"))), "");
  EXPECT_EQ(ReadTextFile(FilePath(dir.path())), "") << "a folder";
  EXPECT_EQ(ReadTextFile(FilePath()), "");
}

TEST(ReadFileBytes, WholeFileAndFolders) {
  TempDir dir;
  std::string big(200000, 'q');
  // The NUL far inside the data shows that the byte reader goes on where ReadTextFile would stop.
  big[123456] = '\0';
  WriteRaw(dir.Join(L"big"), big);
  std::vector<u8> bytes = ReadFileBytes(FilePath(dir.Join(L"big")));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
  EXPECT_TRUE(ReadFileBytes(FilePath(dir.path())).empty());
  EXPECT_TRUE(ReadFileBytes(FilePath(dir.Join(L"none"))).empty());
}

TEST(FileHandles, OpenModesAndNullHandles) {
  TempDir dir;
  FilePath path(dir.Join(L"h.bin"));
  EXPECT_FALSE(OpenFileHandle(path, "rb")) << "missing file opened for reading";
  EXPECT_FALSE(OpenFileHandle(FilePath(dir.path()), "rb")) << "folders are not opened";
  // Upper-case mode letters work too, and writing creates the file that the read attempt above did
  // not find.
  ScopedFileHandle w = OpenFileHandle(path, "WB");
  ASSERT_TRUE(w);
  EXPECT_EQ(WriteFileChunk(w.Get(), "hello", 5), 5u);
  // A writer shares reading only: a second writer is refused while the first is open.
  EXPECT_FALSE(OpenFileHandle(path, "wb"));
  // A null mode opens for reading. It succeeds beside the open writer only because the reader in
  // turn shares writing.
  ScopedFileHandle r = OpenFileHandle(path, nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(FlushFileHandle(w.Get()));
  EXPECT_TRUE(CloseFileHandle(w));
  EXPECT_FALSE(w) << "a closed file leaves its owner empty";
  char buffer[8] = {};
  // The last argument is the origin, 0 for the start and 2 for the end. In the five bytes of
  // "hello", offset 1 leaves four to read although eight are asked for, and -2 from the end is
  // position 3.
  EXPECT_EQ(SeekFile(r.Get(), 1, 0), 1);
  EXPECT_EQ(ReadFileChunk(r.Get(), buffer, 8), 4u);
  EXPECT_EQ(std::string(buffer, 4), "ello");
  EXPECT_EQ(SeekFile(r.Get(), -2, 2), 3);
  EXPECT_EQ(ReadFileChunk(r.Get(), buffer, 0), 0u);
  EXPECT_EQ(ReadFileChunk(r.Get(), nullptr, 4), 0u);
  EXPECT_TRUE(CloseFileHandle(r));

  // Null handles are answered with false or 0, so callers may pass an owner that holds nothing.
  ScopedFileHandle none;
  EXPECT_FALSE(CloseFileHandle(none));
  EXPECT_FALSE(FlushFileHandle(none.Get()));
  EXPECT_FALSE(FlushFileHandle(nullptr));
  EXPECT_EQ(SeekFile(nullptr, 5, 0), 0);
  EXPECT_EQ(ReadFileChunk(nullptr, buffer, 4), 0u);
  EXPECT_EQ(WriteFileChunk(nullptr, "x", 1), 0u);
}

TEST(WriteFileData, TemporaryReplacesTargetAndLeavesNoSavingFile) {
  TempDir dir;
  // The folder "sub" does not exist yet; the first write has to create it.
  std::wstring target = dir.Join(L"sub\\event.json");
  ASSERT_TRUE(WriteStringToFile(FilePath(target), "first", L"", nullptr));
  EXPECT_EQ(ReadRaw(target), "first");
  ASSERT_TRUE(WriteStringToFile(FilePath(target), "second", L"", nullptr));
  EXPECT_EQ(ReadRaw(target), "second");
  EXPECT_FALSE(Exists(target + L".saving"));
  ASSERT_TRUE(WriteStringToFile(FilePath(target), "third", L".tmp", nullptr));
  EXPECT_EQ(ReadRaw(target), "third");
  // The exact listing also proves that the ".tmp" file of the third write is gone.
  EXPECT_EQ(List(dir.Join(L"sub")), std::vector<std::wstring>{L"event.json"});
}

// Every way a temporary-file write can fail leaves the old target readable and reports false.
TEST(WriteFileData, FailedTemporaryWriteKeepsOldTarget) {
  TempDir dir;
  std::wstring target = dir.Join(L"cfg.json");

  // The temporary cannot be opened: a folder stands where it should be.
  WriteRaw(target, "old");
  ASSERT_TRUE(CreateDirectoryW((target + L".saving").c_str(), nullptr));
  EXPECT_FALSE(WriteStringToFile(FilePath(target), "new", L"", nullptr));
  EXPECT_EQ(ReadRaw(target), "old");
  // Clears the way, so that the next step can create a file under the same name.
  RemoveDirectoryW((target + L".saving").c_str());

  // The temporary is held open by someone else.
  {
    // The held file stays on disk after this block, so the following write starts with a leftover
    // temporary in its place.
    ScopedFileHandle held = HoldExclusive(target + L".saving");
    ASSERT_TRUE(held.IsValid());
    EXPECT_FALSE(WriteStringToFile(FilePath(target), "new", L"", nullptr));
    EXPECT_EQ(ReadRaw(target), "old");
  }

  // The final move fails because the target is held open without sharing: deleting the target
  // first would have lost it.
  {
    ScopedFileHandle held = HoldExclusive(target);
    ASSERT_TRUE(held.IsValid());
    EXPECT_FALSE(WriteStringToFile(FilePath(target), "new", L"", nullptr));
  }
  // Read after the block, because the exclusive handle would refuse this reader as well.
  EXPECT_EQ(ReadRaw(target), "old");

  // A folder where the target file should be: the move fails and the folder keeps its content.
  std::wstring folderTarget = dir.Join(L"taken");
  ASSERT_TRUE(CreateDirectoryW(folderTarget.c_str(), nullptr));
  WriteRaw(folderTarget + L"\\keep.txt", "kept");
  EXPECT_FALSE(WriteStringToFile(FilePath(folderTarget), "new", L"", nullptr));
  EXPECT_EQ(ReadRaw(folderTarget + L"\\keep.txt"), "kept");
}

TEST(WriteFileData, PlainFileWhereFolderShouldBeFailsToOpen) {
  TempDir dir;
  WriteRaw(dir.Join(L"blocker"), "x");
  ScopedFileHandle kept;
  // A null suffix writes in place and &kept asks for the handle to stay open; the next write with
  // an empty suffix takes the temporary route to the same failure.
  EXPECT_FALSE(WriteStringToFile(FilePath(dir.Join(L"blocker\\a.log")), "line", nullptr, &kept));
  EXPECT_FALSE(kept) << "a failed keep-open call leaves no handle";
  EXPECT_FALSE(WriteStringToFile(FilePath(dir.Join(L"blocker\\b.json")), "x", L"", nullptr));
  EXPECT_EQ(ReadRaw(dir.Join(L"blocker")), "x");
}

// Data whose last bytes lie in an unreadable page: the platform takes the first steps of the
// write and refuses the last, so fewer bytes than asked reach the file.
TEST(WriteFileData, ShortWriteIsAFailureAndDoesNotReplace) {
  TempDir dir;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  // Two MiB plus one page can be read; the page behind it is made inaccessible.
  const size_t readable = (2u << 20) + page;
  auto* region = static_cast<char*>(
      VirtualAlloc(nullptr, readable + page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(region, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(region + readable, page, PAGE_NOACCESS, &old));
  const i64 size = (2 << 20) + 10;
  // Places the data so that its last 5 bytes fall into the inaccessible page. With 4096-byte pages
  // it starts at region + 4091: 2097157 of the 2097162 bytes can be read.
  const char* data = region + readable - (size - 5);

  ScopedFileHandle chunk = OpenFileHandle(FilePath(dir.Join(L"chunk")), "wb");
  ASSERT_TRUE(chunk);
  u64 written = WriteFileChunk(chunk.Get(), data, size);
  // The returned count covers the part that got through, so a caller must compare it with the size
  // and not just with zero.
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, static_cast<u64>(size));
  CloseFileHandle(chunk);

  std::wstring target = dir.Join(L"t.json");
  WriteRaw(target, "old");
  EXPECT_FALSE(WriteFileData(FilePath(target), data, size, 0, L"", nullptr));
  EXPECT_EQ(ReadRaw(target), "old");
  EXPECT_FALSE(WriteFileData(FilePath(dir.Join(L"inplace")), data, size, 0, nullptr, nullptr));
  ScopedFileHandle kept;
  EXPECT_FALSE(WriteFileData(FilePath(dir.Join(L"kept")), data, size, 0, nullptr, &kept));
  // Size -1 is the closing call. It succeeds whether or not the failed write before it left a
  // handle in kept.
  EXPECT_TRUE(WriteFileData(FilePath(dir.Join(L"kept")), nullptr, -1, 0, nullptr, &kept));
  VirtualFree(region, 0, MEM_RELEASE);
}

TEST(WriteFileData, EmptyWriteCreatesEmptyFile) {
  TempDir dir;
  std::wstring path = dir.Join(L"a\\b\\empty");
  // Null data is accepted with size 0, and the missing folders a and b are created on the way.
  EXPECT_TRUE(WriteFileData(FilePath(path), nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(ReadRaw(path), "");
  WriteRaw(path, "content");
  // A closing call with nothing open creates or empties the file.
  ScopedFileHandle kept;
  EXPECT_TRUE(WriteFileData(FilePath(path), nullptr, -1, 0, nullptr, &kept));
  EXPECT_FALSE(kept);
  EXPECT_EQ(ReadRaw(path), "");
}

TEST(WriteFileData, KeepOpenChunks) {
  TempDir dir;
  std::wstring path = dir.Join(L"log\\chunks.txt");
  WriteRaw(dir.Join(L"seed"), "");
  CreateDirectoryW(dir.Join(L"log").c_str(), nullptr);
  WriteRaw(path, "previous content");
  ScopedFileHandle kept;
  // The first call with an empty owner opens the file and drops its previous content; later calls
  // append through the kept handle.
  ASSERT_TRUE(WriteFileData(FilePath(path), "one,", 4, -1, nullptr, &kept));
  ASSERT_TRUE(kept);
  // Written at once, readable by others while the handle stays open.
  EXPECT_EQ(ReadRaw(path), "one,");
  EXPECT_TRUE(WriteFileData(FilePath(path), "two,", 4, -1, nullptr, &kept));
  // Size 0 writes nothing and leaves the file open, unlike size -1.
  EXPECT_TRUE(WriteFileData(FilePath(path), "", 0, -1, nullptr, &kept));
  // Offset 0 would put "three" over "one," if it were honoured; on a kept handle it is ignored and
  // the text lands after "two,".
  EXPECT_TRUE(WriteFileData(FilePath(path), "three", 5, 0, nullptr, &kept)) << "no seek on a kept handle";
  // A second writer cannot open the file while it is kept open.
  EXPECT_FALSE(WriteStringToFile(FilePath(path), "intruder", nullptr, nullptr));
  // With a handle open, closing leaves the content alone; the same call on an empty owner would
  // empty the file.
  EXPECT_TRUE(WriteFileData(FilePath(path), nullptr, -1, 0, nullptr, &kept));
  EXPECT_FALSE(kept);
  EXPECT_EQ(ReadRaw(path), "one,two,three");
}

TEST(WriteFileData, OffsetFromStart) {
  TempDir dir;
  std::wstring path = dir.Join(L"off");
  // Offset 3 lies past the end of the new file, so the gap is filled with three zero bytes before
  // "ab", five in all.
  EXPECT_TRUE(WriteFileData(FilePath(path), "ab", 2, 3, nullptr, nullptr));
  EXPECT_EQ(ReadRaw(path), std::string("\0\0\0ab", 5));
}

// Probe writer that really creates the file and still reports failure, so that there is something
// left for CanWrite to delete.
bool CreateThenFail(const FilePath& probe, const std::string& content) {
  WriteStringToFile(probe, content, nullptr, nullptr);
  return false;
}

TEST(CanWrite, ProbesNearestExistingFolderAndLeavesNothing) {
  TempDir dir;
  EXPECT_TRUE(CanWrite(FilePath(dir.Join(L"x\\y\\z"))));
  EXPECT_TRUE(CanWrite(FilePath(dir.path())));
  WriteRaw(dir.Join(L"file.txt"), "x");
  EXPECT_TRUE(CanWrite(FilePath(dir.Join(L"file.txt"))));
  // Neither a probe file nor any of the folders x, y and z may remain from the calls above.
  EXPECT_EQ(List(dir.path()), std::vector<std::wstring>{L"file.txt"});
  EXPECT_FALSE(CanWrite(FilePath()));
  // Relies on the machine having no drive Q:, so that no existing folder is found on the way up.
  EXPECT_FALSE(CanWrite(FilePath(L"Q:\\no\\such\\drive")));
  EXPECT_FALSE(CanWrite(FilePath(L"relative-name-that-does-not-exist")));
}

TEST(CanWrite, PlainFileWhereFolderShouldBeIsNotWritable) {
  TempDir dir;
  WriteRaw(dir.Join(L"Veridane"), "x");
  // The temporary folder above is writable, yet the search must not climb past the plain file,
  // because no folder could ever be made below it.
  EXPECT_FALSE(CanWrite(FilePath(dir.Join(L"Veridane\\ZELSDK"))));
  EXPECT_EQ(List(dir.path()), std::vector<std::wstring>{L"Veridane"});
}

TEST(CanWrite, ProbeIsDeletedEvenWhenItsWriteFailed) {
  TempDir dir;
  bool answer = false;
  {
    test::ScopedSeam<WriteProbeWriter> writer(&SetWriteProbeWriterForTesting, &CreateThenFail);
    answer = CanWrite(FilePath(dir.path()));
  }
  EXPECT_FALSE(answer);
  EXPECT_TRUE(List(dir.path()).empty());
}

TEST(MakeWriteProbePath, NamedAfterProcessAndThread) {
  TempDir dir;
  // Process and thread ids in the name keep simultaneous probes of one folder from using the same
  // file.
  std::wstring expected = dir.Join(L"canWrite" + std::to_wstring(GetCurrentProcessId()) + L"." +
                                   std::to_wstring(GetCurrentThreadId()));
  EXPECT_EQ(MakeWriteProbePath(FilePath(dir.path())).Value(), expected);
}

TEST(FileTimes, ConversionTable) {
  // File times count 100-nanosecond ticks, 10000000 to the second; this value is the start of
  // 1970, where Unix time is 0.
  EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ULL), 0);
  EXPECT_EQ(UnixSecondsToFileTime(0), 116444736000000000ULL);
  EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(1700000000)), 1700000000);
  // One tick short of 16 seconds still gives 15: fractions are cut off, not rounded.
  EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ULL + 15 * 10000000ULL + 9999999), 15);
}

TEST(FileTimes, RoundTrip) {
  TempDir dir;
  FilePath path(dir.Join(L"t.txt"));
  WriteRaw(path.Value(), "x");
  // Creation times are not kept by every file system (Wine's follows the last change), so
  // the round trip is shown on the access and last-write times.
  ASSERT_TRUE(SetFileTimes(path, 1500000000, 1600000000, 1700000000));
  i64 created = 0, accessed = 0, written = 0;
  ASSERT_TRUE(GetFileTimes(path, &created, &accessed, &written));
  EXPECT_NE(created, 0);
  EXPECT_EQ(accessed, 1600000000);
  EXPECT_EQ(written, 1700000000);
  ASSERT_TRUE(SetFileModifiedTime(path, 1234567890));
  EXPECT_EQ(GetFileModifiedTime(path), 1234567890);
  ASSERT_TRUE(GetFileTimes(path, nullptr, &accessed, nullptr));
  EXPECT_EQ(accessed, 1600000000) << "only the last-write time changes";

  // A marker value, to show that a failed call leaves its outputs as they were.
  i64 untouched = 77;
  EXPECT_FALSE(GetFileTimes(FilePath(dir.Join(L"none")), &untouched, &untouched, &untouched));
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(GetFileModifiedTime(FilePath(dir.path())), 0) << "folders are not opened";
  EXPECT_FALSE(SetFileModifiedTime(FilePath(dir.Join(L"none")), 5));
}

TEST(GetFileVersion, FixtureAndFilesWithoutVersion) {
  FilePath probe(test::ExeDirectory() + L"\\zel_version_probe.dll");
  // Separates a missing fixture from one without a version, since GetFileVersion answers 0 for
  // both.
  ASSERT_TRUE(GetFileAttributesW(probe.CStr()) != INVALID_FILE_ATTRIBUTES);
  // Four 16-bit parts packed with the major number highest: 0007, 0001, 0004, 0002 is version
  // 7.1.4.2.
  EXPECT_EQ(GetFileVersion(probe), 0x0007000100040002ULL);
  EXPECT_NE(GetFileVersion(FilePath(test::ExeDirectory() + L"\\ZelSDKCore.dll")), 0u);
  EXPECT_EQ(GetFileVersion(FilePath(test::ExeDirectory() + L"\\zel_path_probe.dll")), 0u);
  TempDir dir;
  WriteRaw(dir.Join(L"plain.txt"), "not an executable");
  EXPECT_EQ(GetFileVersion(FilePath(dir.Join(L"plain.txt"))), 0u);
  EXPECT_EQ(GetFileVersion(FilePath(dir.Join(L"missing.dll"))), 0u);
  EXPECT_EQ(GetFileVersion(FilePath()), 0u);
}

}  // namespace
}  // namespace zel
