/*
 * Checks folder walking, listing, deletion, moving, copying and setting bad files aside on real
 * files in a temporary folder. Walker tests hand over the address of a Recorder as the callback
 * context; Record fills it during the walk, and the test then looks up what was reported and in
 * which order. Deletion tests fix two answers that would otherwise depend on the machine, whether
 * the process runs as a service account and whether a folder is a link, through scope objects that
 * must exist before the call under test. Refusals and failures are also checked in captured log
 * text.
 */
#include "platform/FileOperations.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogTarget.h"
#include "foundation/Logger.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "platform/DirectoryWalker.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::CurrentDirectoryScope;
using test::Exists;
using test::MakeJunction;
using test::MemoryTarget;
using test::TempDir;

// Overwrites an existing file. A failed ASSERT leaves this helper but not the calling test.
void WriteRaw(const std::wstring& path, const std::string& bytes) {
  ScopedFileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(h.IsValid()) << WStringToUtf8(path);
  DWORD put = 0;
  if (!bytes.empty()) WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
}

// Returns at most 256 bytes, enough for the short contents used here. Any failure to open gives
// "<missing>", which keeps it apart from an empty file.
std::string ReadRaw(const std::wstring& path) {
  ScopedFileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!h) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  ReadFile(h.Get(), buffer, sizeof(buffer), &got, nullptr);
  return std::string(buffer, got);
}

// CreateDirectoryW makes a single level and fails on an existing folder, so callers create parents
// first and each folder once.
void MakeDir(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)); }

// Forces the service-account answer for one test.
class ServiceAccountScope {
 public:
  // The override is an int, so the answer is passed as 1 or 0. It is set for as long as this
  // object lives, so declare it ahead of the call it should affect.
  explicit ServiceAccountScope(bool answer)
      : seam_(&SetServiceAccountOverrideForTesting, answer ? 1 : 0) {}

 private:
  test::ScopedSeam<int> seam_;
};

// One record per callback call.
struct Seen {
  std::wstring name;
  bool matched;
  // False marks the second call for a folder, which comes without a find record.
  bool hasData;
};

struct Recorder {
  std::vector<Seen> seen;
  // Answers by entry name; others continue.
  std::wstring endAt;
  std::wstring skip;
};

// The walker passes plain 64-bit values, so both addresses are cast back here. The Recorder must
// therefore outlive the walk.
int Record(u64 entryAddress, u64 context) {
  const auto* entry = reinterpret_cast<const DirectoryEntry*>(entryAddress);
  auto* recorder = reinterpret_cast<Recorder*>(context);
  std::wstring name = GetFileName(*entry->path).Value();
  recorder->seen.push_back({name, entry->matched, entry->data != nullptr});
  // Skip and end are answered on the first call for an entry; the second call for a folder has no
  // record and continues.
  if (entry->data) {
    EXPECT_EQ(name, std::wstring(entry->data->cFileName));
    if (name == recorder->endAt) return kWalkEndFolder;
    if (name == recorder->skip) return kWalkSkip;
  }
  return kWalkContinue;
}

// root\a.txt, root\b.log, root\sub\c.txt, root\sub\deep\d.txt
void MakeTree(const std::wstring& root) {
  // The folder root must exist already. The tree has six entries, four files and two folders, and
  // the counts expected in the tests rest on that.
  WriteRaw(root + L"\\a.txt", "a");
  WriteRaw(root + L"\\b.log", "bb");
  MakeDir(root + L"\\sub");
  WriteRaw(root + L"\\sub\\c.txt", "c");
  MakeDir(root + L"\\sub\\deep");
  WriteRaw(root + L"\\sub\\deep\\d.txt", "d");
}

// A folder is recorded twice under one name, so hasData chooses between the first call (true) and
// the closing one (false). The pointer goes into the given vector and is valid while that stays
// unchanged.
const Seen* Find(const std::vector<Seen>& seen, const std::wstring& name, bool hasData) {
  for (const Seen& s : seen) {
    if (s.name == name && s.hasData == hasData) return &s;
  }
  return nullptr;
}

TEST(DirectoryWalker, WildcardsCountMatchesAndFoldersComeTwice) {
  TempDir dir;
  MakeTree(dir.path());
  Recorder recorder;
  // Semicolons separate the patterns, case is ignored, and folders are matched like files. The
  // patterns limit the count but not the descent: "deep" matches nothing, yet d.txt inside it is
  // counted.
  DirectoryWalker walker(&Record, reinterpret_cast<u64>(&recorder), L"*.TXT;sub", 0);
  EXPECT_EQ(walker.Walk(FilePath(dir.path())), 4) << "a.txt, sub, c.txt, d.txt";
  ASSERT_NE(Find(recorder.seen, L"b.log", true), nullptr);
  // Unmatched entries still reach the callback, with matched set to false.
  EXPECT_FALSE(Find(recorder.seen, L"b.log", true)->matched);
  ASSERT_NE(Find(recorder.seen, L"sub", true), nullptr);
  EXPECT_TRUE(Find(recorder.seen, L"sub", true)->matched);
  // The second call of a folder comes after its content, unmatched and without a record.
  auto second = std::find_if(recorder.seen.begin(), recorder.seen.end(),
                             [](const Seen& s) { return s.name == L"sub" && !s.hasData; });
  auto content = std::find_if(recorder.seen.begin(), recorder.seen.end(),
                              [](const Seen& s) { return s.name == L"d.txt"; });
  ASSERT_NE(second, recorder.seen.end());
  EXPECT_FALSE(second->matched);
  // d.txt is the deepest entry, so its place before the closing call of "sub" shows that the call
  // waits for the whole subtree.
  EXPECT_LT(content - recorder.seen.begin(), second - recorder.seen.begin());
  EXPECT_EQ(recorder.seen.size(), 8u) << "six entries, two folders reported twice";
}

TEST(DirectoryWalker, SkipAndEndAnswers) {
  TempDir dir;
  MakeTree(dir.path());
  Recorder skipping;
  skipping.skip = L"sub";
  // Null patterns match every entry. The skipped folder itself still counts, which makes three.
  DirectoryWalker walker(&Record, reinterpret_cast<u64>(&skipping), nullptr, 0);
  EXPECT_EQ(walker.Walk(FilePath(dir.path())), 3) << "a.txt, b.log, sub";
  EXPECT_EQ(Find(skipping.seen, L"c.txt", true), nullptr);
  EXPECT_EQ(Find(skipping.seen, L"sub", false), nullptr) << "a skipped folder has no second call";

  Recorder ending;
  // The answer is given for "deep", inside "sub". It ends the listing there without stopping the
  // whole walk, so "sub" still gets its closing call.
  ending.endAt = L"deep";
  DirectoryWalker ender(&Record, reinterpret_cast<u64>(&ending), nullptr, 0);
  ender.Walk(FilePath(dir.path()));
  EXPECT_EQ(Find(ending.seen, L"d.txt", true), nullptr) << "the ended folder is not entered";
  // The enclosing level goes on after sub.
  EXPECT_NE(Find(ending.seen, L"sub", false), nullptr);
  EXPECT_NE(Find(ending.seen, L"a.txt", true), nullptr);
  EXPECT_NE(Find(ending.seen, L"b.log", true), nullptr);
}

TEST(DirectoryWalker, FileRootIsItsOnlyEntry) {
  TempDir dir;
  WriteRaw(dir.Join(L"only.json"), "12345");
  Recorder recorder;
  // With 1 as the last argument, the pattern ".JSON" matches only.json without a star and
  // regardless of case.
  DirectoryWalker walker(&Record, reinterpret_cast<u64>(&recorder), L".JSON", 1);
  EXPECT_EQ(walker.Walk(FilePath(dir.Join(L"only.json"))), 1);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_TRUE(recorder.seen[0].matched);
  // Walking again with the same walker returns 0 and not 1, so the count starts afresh with each
  // walk. A missing root causes no callback.
  EXPECT_EQ(walker.Walk(FilePath(dir.Join(L"missing"))), 0);
  EXPECT_EQ(recorder.seen.size(), 1u);
}

// Stores the size from the find record in the u64 that context points to, joining the high and low
// halves. It reads entry->data without a null check, so it suits a walk whose root is a file: a
// folder's closing call has no record.
int CheckFileRecord(u64 entryAddress, u64 context) {
  const auto* entry = reinterpret_cast<const DirectoryEntry*>(entryAddress);
  *reinterpret_cast<u64*>(context) =
      (static_cast<u64>(entry->data->nFileSizeHigh) << 32) | entry->data->nFileSizeLow;
  return kWalkContinue;
}

TEST(DirectoryWalker, FileRootRecordCarriesItsSize) {
  TempDir dir;
  WriteRaw(dir.Join(L"sized"), "12345");
  u64 size = 0;
  DirectoryWalker walker(&CheckFileRecord, reinterpret_cast<u64>(&size), nullptr, 0);
  walker.Walk(FilePath(dir.Join(L"sized")));
  EXPECT_EQ(size, 5u);
}

TEST(DirectoryWalker, EmptyRootWalksNothingEvenWithCurrentFolderFull) {
  TempDir dir;
  MakeTree(dir.path());
  // The current folder holds a full tree, so an empty path mistaken for "here" would show up as
  // reported entries.
  CurrentDirectoryScope cwd(dir.path());
  Recorder recorder;
  DirectoryWalker walker(&Record, reinterpret_cast<u64>(&recorder), nullptr, 0);
  EXPECT_EQ(walker.Walk(FilePath()), 0);
  EXPECT_TRUE(recorder.seen.empty());
}

TEST(DirectoryWalker, InvalidWildcardMatchesNothing) {
  TempDir dir;
  MakeTree(dir.path());
  Recorder recorder;
  // An unusable pattern must not fall back to matching everything, which would inflate the count.
  DirectoryWalker walker(&Record, reinterpret_cast<u64>(&recorder), L"(", 0);
  EXPECT_EQ(walker.Walk(FilePath(dir.path())), 0);
  EXPECT_FALSE(recorder.seen.empty()) << "entries are still reported, unmatched";
}

TEST(DirectoryWalker, UnsetCallbackWalksEverything) {
  TempDir dir;
  MakeTree(dir.path());
  // Without a callback nothing can skip or end the walk, so all six entries are counted.
  DirectoryWalker walker(CallbackHolder(), nullptr, 0);
  EXPECT_EQ(walker.Walk(FilePath(dir.path())), 6);
}

TEST(ListJsonFiles, OnlyJsonFilesDirectlyInFolder) {
  TempDir dir;
  WriteRaw(dir.Join(L"a.JSON"), "{}");
  WriteRaw(dir.Join(L"b.json.invalid"), "{}");
  WriteRaw(dir.Join(L"c.txt"), "{}");
  // A folder with a matching name is neither listed nor searched; b.json.invalid fails because its
  // extension is not .json.
  MakeDir(dir.Join(L"x.json"));
  WriteRaw(dir.Join(L"x.json\\inner.json"), "{}");
  std::vector<FilePath> files = ListJsonFiles(FilePath(dir.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Value(), dir.Join(L"a.JSON"));
  EXPECT_TRUE(ListJsonFiles(FilePath(dir.Join(L"none"))).empty());
}

TEST(GetPathSize, FilesFoldersAndMissing) {
  TempDir dir;
  WriteRaw(dir.Join(L"f"), "abcdef");
  EXPECT_EQ(GetPathSize(FilePath(dir.Join(L"f"))), 6);
  // -1 stands for "no size", a value no real file can have. Folders get it as well as missing
  // paths.
  EXPECT_EQ(GetPathSize(FilePath(dir.path())), -1);
  EXPECT_EQ(GetPathSize(FilePath(dir.Join(L"none"))), -1);
}

TEST(Deletion, ReadOnlyFilesAndFolders) {
  TempDir dir;
  WriteRaw(dir.Join(L"ro"), "x");
  // Windows refuses to delete a read-only file, so the forced delete has to deal with the
  // attribute first.
  SetFileAttributesW(dir.Join(L"ro").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileForced(FilePath(dir.Join(L"ro"))));
  EXPECT_FALSE(Exists(dir.Join(L"ro")));
  // Here a missing file is a failure, whereas DeleteFileChecked reports it as success.
  EXPECT_FALSE(DeleteFileForced(FilePath(dir.Join(L"ro"))));
  MakeDir(dir.Join(L"d"));
  SetFileAttributesW(dir.Join(L"d").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(RemoveDirectoryForced(FilePath(dir.Join(L"d"))));
  MakeDir(dir.Join(L"full"));
  WriteRaw(dir.Join(L"full\\f"), "x");
  // Forcing covers the read-only attribute, not the content: a folder that still holds something
  // is refused.
  EXPECT_FALSE(RemoveDirectoryForced(FilePath(dir.Join(L"full"))));
  EXPECT_FALSE(RemoveDirectoryOnly(FilePath(dir.Join(L"full"))));
  EXPECT_TRUE(Exists(dir.Join(L"full\\f")));
}

TEST(RemovePath, CountsEveryRemovedEntry) {
  TempDir dir;
  std::wstring root = dir.Join(L"root");
  MakeDir(root);
  WriteRaw(root + L"\\one", "1");
  WriteRaw(root + L"\\two", "2");
  MakeDir(root + L"\\empty");
  // The root counts too: one, two, empty and root make 4.
  EXPECT_EQ(RemovePath(FilePath(root), true), 4);
  EXPECT_FALSE(Exists(root));

  MakeDir(root);
  MakeTree(root);
  SetFileAttributesW((root + L"\\sub\\c.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  // Six entries of the tree plus the root make 7, the read-only c.txt among them.
  EXPECT_EQ(RemovePath(FilePath(root), true), 7);
  EXPECT_FALSE(Exists(root));

  WriteRaw(dir.Join(L"file"), "x");
  EXPECT_EQ(RemovePath(FilePath(dir.Join(L"file")), false), 1);
  // The file went with the call above, so there is nothing left to count.
  EXPECT_EQ(RemovePath(FilePath(dir.Join(L"file")), true), 0);

  MakeDir(root);
  WriteRaw(root + L"\\kept", "x");
  EXPECT_EQ(RemovePath(FilePath(root), false), 0) << "without recursion a full folder stays";
  EXPECT_TRUE(Exists(root + L"\\kept"));
}

TEST(RemovePathAndDeleteTree, EmptyPathIsRefused) {
  TempDir dir;
  MakeTree(dir.path());
  // If an empty path were resolved to the current folder, these calls would wipe the tree made
  // above.
  CurrentDirectoryScope cwd(dir.path());
  EXPECT_EQ(RemovePath(FilePath(), true), 0);
  EXPECT_FALSE(DeleteTree(FilePath()));
  EXPECT_TRUE(Exists(dir.Join(L"a.txt")));
  EXPECT_TRUE(Exists(dir.Join(L"sub\\deep\\d.txt")));
}

TEST(DeleteTree, RemovesWholeTree) {
  TempDir dir;
  std::wstring root = dir.Join(L"tree");
  MakeDir(root);
  MakeTree(root);
  SetFileAttributesW((root + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteTree(FilePath(root)));
  EXPECT_FALSE(Exists(root));
  // A tree that is already gone is reported as false, not as a successful delete.
  EXPECT_FALSE(DeleteTree(FilePath(root)));
}

// Links cannot be made under every test platform: a folder named "link" stands for one.
bool NamedLink(const FilePath& path) { return GetFileName(path).Value() == L"link"; }

// Makes the link check answer by folder name for as long as the object lives.
class LinkProbeScope {
 public:
  LinkProbeScope() : seam_(&SetLinkDirectoryProbeForTesting, &NamedLink) {}

 private:
  test::ScopedSeam<LinkDirectoryProbe> seam_;
};

TEST(LinkFolders, RemovedAsLinksNeverEntered) {
  TempDir dir;
  LinkProbeScope probe;
  // Runs the same checks through RemovePath (0) and then DeleteTree (1), each on its own tree.
  for (int useDeleteTree = 0; useDeleteTree < 2; ++useDeleteTree) {
    std::wstring root = dir.Join(L"tree" + std::to_wstring(useDeleteTree));
    MakeDir(root);
    WriteRaw(root + L"\\plain", "x");
    MakeDir(root + L"\\link");
    WriteRaw(root + L"\\link\\target-file", "belongs to the link's target");
    if (useDeleteTree) {
      EXPECT_FALSE(DeleteTree(FilePath(root)));
    } else {
      EXPECT_EQ(RemovePath(FilePath(root), true), 1);
    }
    EXPECT_TRUE(Exists(root + L"\\link\\target-file"));
    EXPECT_FALSE(Exists(root + L"\\plain"));
    // The link itself given as the path.
    if (useDeleteTree) {
      EXPECT_FALSE(DeleteTree(FilePath(root + L"\\link")));
    } else {
      EXPECT_EQ(RemovePath(FilePath(root + L"\\link"), true), 0);
    }
    EXPECT_TRUE(Exists(root + L"\\link\\target-file"));
  }
}

TEST(LinkFolders, RealJunctionKeepsTargetContent) {
  TempDir dir;
  std::wstring target = dir.Join(L"target");
  MakeDir(target);
  WriteRaw(target + L"\\precious", "x");
  std::wstring root = dir.Join(L"root");
  MakeDir(root);
  if (!MakeJunction(root + L"\\j", target)) {
    // A failed attempt may leave an empty folder behind, which is cleared before the test is
    // skipped.
    RemoveDirectoryW((root + L"\\j").c_str());
    GTEST_SKIP() << "junctions not supported here";
  }
  // The junction and the root make 2; the file behind the junction is neither counted nor deleted.
  EXPECT_EQ(RemovePath(FilePath(root), true), 2);
  EXPECT_TRUE(Exists(target + L"\\precious"));
}

TEST(DeleteFileChecked, DeletesOrReportsGone) {
  TempDir dir;
  // Fixes the answer to "no", so that the result does not depend on the account running the tests.
  ServiceAccountScope user(false);
  WriteRaw(dir.Join(L"f"), "x");
  SetFileAttributesW(dir.Join(L"f").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileChecked(FilePath(dir.Join(L"f"))));
  EXPECT_FALSE(Exists(dir.Join(L"f")));
  EXPECT_TRUE(DeleteFileChecked(FilePath(dir.Join(L"f")))) << "already gone";
  MakeDir(dir.Join(L"d"));
  // An empty folder is accepted as well, although the name speaks of files.
  EXPECT_TRUE(DeleteFileChecked(FilePath(dir.Join(L"d"))));
  EXPECT_FALSE(Exists(dir.Join(L"d")));
}

TEST(DeleteFileChecked, FailureIsLogged) {
  TempDir dir;
  ServiceAccountScope user(false);
  Logger::GetInstance()->SetLevel(kLogInfo);
  MemoryTarget log;
  WriteRaw(dir.Join(L"held"), "x");
  // Share mode 0 leaves out delete sharing, so Windows refuses the deletion while this handle is
  // open.
  ScopedFileHandle held(CreateFileW(dir.Join(L"held").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.IsValid());
  EXPECT_FALSE(DeleteFileChecked(FilePath(dir.Join(L"held"))));
  // The expected text stops before the error number, so the test does not depend on its value.
  std::string expected = "Failed to delete file: " + WStringToUtf8(dir.Join(L"held")) + "\r\nError code: ";
  EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("ERROR | "), std::string::npos);
}

TEST(DeleteFileChecked, ServiceAccountNeverDeletes) {
  TempDir dir;
  ServiceAccountScope system(true);
  Logger::GetInstance()->SetLevel(kLogInfo);
  MemoryTarget log;
  WriteRaw(dir.Join(L"f"), "x");
  // The refusal comes back as false and leaves the file in place, where an ordinary account would
  // have deleted it.
  EXPECT_FALSE(DeleteFileChecked(FilePath(dir.Join(L"f"))));
  EXPECT_TRUE(Exists(dir.Join(L"f")));
  std::string expected = "Process running as system attempted to delete file: '" +
                         WStringToUtf8(dir.Join(L"f")) + "'. Operation denied.";
  EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
}

TEST(MoveFileReplace, ReplaceOrKeep) {
  TempDir dir;
  WriteRaw(dir.Join(L"src"), "source");
  WriteRaw(dir.Join(L"dst"), "target");
  // Without replacing, an existing target makes the move fail and both files keep their content.
  EXPECT_FALSE(MoveFileReplace(FilePath(dir.Join(L"src")), FilePath(dir.Join(L"dst")), false));
  EXPECT_EQ(ReadRaw(dir.Join(L"src")), "source");
  EXPECT_EQ(ReadRaw(dir.Join(L"dst")), "target");
  EXPECT_TRUE(MoveFileReplace(FilePath(dir.Join(L"src")), FilePath(dir.Join(L"dst")), true));
  EXPECT_FALSE(Exists(dir.Join(L"src")));
  EXPECT_EQ(ReadRaw(dir.Join(L"dst")), "source");
  // Replacement off is no obstacle when the target is missing, and the folders "new" and "deeper"
  // are created for it.
  EXPECT_TRUE(MoveFileReplace(FilePath(dir.Join(L"dst")), FilePath(dir.Join(L"new\\deeper\\moved")), false));
  EXPECT_EQ(ReadRaw(dir.Join(L"new\\deeper\\moved")), "source");
  // Paths that differ only in case and a trailing backslash count as one, so the call succeeds and
  // the content is still there for the next move.
  EXPECT_TRUE(MoveFileReplace(FilePath(dir.Join(L"new")), FilePath(dir.Join(L"NEW\\")), false)) << "same path";
  // A whole folder moves too.
  EXPECT_TRUE(MoveFileReplace(FilePath(dir.Join(L"new")), FilePath(dir.Join(L"renamed")), false));
  EXPECT_EQ(ReadRaw(dir.Join(L"renamed\\deeper\\moved")), "source");
}

TEST(CopyFileTo, CopiesOverTargetIntoNewFolders) {
  TempDir dir;
  WriteRaw(dir.Join(L"src"), "copy me");
  EXPECT_TRUE(CopyFileTo(FilePath(dir.Join(L"src")), FilePath(dir.Join(L"a\\b\\dst"))));
  WriteRaw(dir.Join(L"src"), "again");
  EXPECT_TRUE(CopyFileTo(FilePath(dir.Join(L"src")), FilePath(dir.Join(L"a\\b\\dst"))));
  EXPECT_EQ(ReadRaw(dir.Join(L"a\\b\\dst")), "again");
  EXPECT_EQ(ReadRaw(dir.Join(L"src")), "again");
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(CopyFileTo(FilePath(dir.Join(L"none")), FilePath(dir.Join(L"x"))));
  EXPECT_FALSE(Exists(dir.Join(L"x")));
}

TEST(FindInvalidFolderTarget, Table) {
  // "Invalid" is placed in the file's own folder when "JSON", in exactly this case, is its parent
  // or grandparent. One level further up, as in JSON\a\b, or spelt "json", the path comes back
  // unchanged.
  struct Case {
    const wchar_t* file;
    const wchar_t* target;
  } cases[] = {
      {L"C:\\x\\JSON\\w.json", L"C:\\x\\JSON\\Invalid\\w.json"},
      {L"C:\\x\\JSON\\sub\\w.json", L"C:\\x\\JSON\\sub\\Invalid\\w.json"},
      {L"C:\\JSON\\a\\b\\w.json", L"C:\\JSON\\a\\b\\w.json"},
      {L"C:\\x\\json\\w.json", L"C:\\x\\json\\w.json"},
      {L"C:\\x\\other\\w.json", L"C:\\x\\other\\w.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindInvalidFolderTarget(FilePath(c.file)).Value(), c.target) << WStringToUtf8(c.file);
  }
}

TEST(MoveFileAside, Table) {
  TempDir dir;
  ServiceAccountScope user(false);
  struct Case {
    const wchar_t* file;
    const wchar_t* suffix;
    // The target is the path from the table above plus the suffix; a null or empty suffix means
    // ".invalid". A file that already ends in the suffix, in any case, is not given a second one.
    const wchar_t* target;  // null: the file is deleted, nothing moved
  } cases[] = {
      {L"JSON\\w.json", L".expired", L"JSON\\Invalid\\w.json.expired"},
      {L"JSON\\sub\\w.json", L".expired", L"JSON\\sub\\Invalid\\w.json.expired"},
      {L"other\\w.json", L".expired", L"other\\w.json.expired"},
      {L"other\\v.json", nullptr, L"other\\v.json.invalid"},
      {L"other\\u.json", L"", L"other\\u.json.invalid"},
      {L"other\\t.json.INVALID", nullptr, nullptr},
      {L"other\\s.expired", L".expired", nullptr},
  };
  MakeDir(dir.Join(L"JSON"));
  MakeDir(dir.Join(L"JSON\\sub"));
  MakeDir(dir.Join(L"other"));
  for (const Case& c : cases) {
    std::wstring file = dir.Join(c.file);
    WriteRaw(file, "bad");
    bool moved = MoveFileAside(FilePath(file), c.suffix);
    // The result says whether the file was moved, so it is false for a deleted file even though
    // the deletion worked.
    EXPECT_EQ(moved, c.target != nullptr) << WStringToUtf8(c.file);
    EXPECT_FALSE(Exists(file)) << WStringToUtf8(c.file);
    if (c.target) {
      EXPECT_EQ(ReadRaw(dir.Join(c.target)), "bad") << WStringToUtf8(c.file);
    }
  }
}

TEST(MoveFileAside, NewerBadFileReplacesEarlierCopy) {
  TempDir dir;
  ServiceAccountScope user(false);
  std::wstring file = dir.Join(L"w.json");
  WriteRaw(file, "first");
  ASSERT_TRUE(MoveFileAside(FilePath(file), nullptr));
  WriteRaw(file, "second");
  ASSERT_TRUE(MoveFileAside(FilePath(file), nullptr));
  // At most one copy is kept per name and suffix, the latest one.
  EXPECT_EQ(ReadRaw(file + L".invalid"), "second");
}

TEST(MoveFileAside, MissingFileKeepsEarlierCopy) {
  TempDir dir;
  ServiceAccountScope user(false);
  std::wstring file = dir.Join(L"w.json");
  WriteRaw(file, "bad");
  ASSERT_TRUE(MoveFileAside(FilePath(file), L".expired"));
  // With no source there is nothing to move, and the copy set aside earlier must survive the
  // failed call.
  EXPECT_FALSE(MoveFileAside(FilePath(file), L".expired"));
  EXPECT_EQ(ReadRaw(file + L".expired"), "bad");
}

TEST(MoveFileAside, ServiceAccountMovesButNeverDeletes) {
  TempDir dir;
  ServiceAccountScope system(true);
  Logger::GetInstance()->SetLevel(kLogInfo);
  MemoryTarget log;
  // Moving aside still happens.
  WriteRaw(dir.Join(L"w.json"), "bad");
  // The service account is barred from deleting only, so a plain rename goes through and reports
  // true.
  EXPECT_TRUE(MoveFileAside(FilePath(dir.Join(L"w.json")), nullptr));
  EXPECT_EQ(ReadRaw(dir.Join(L"w.json.invalid")), "bad");
  // A file that carries the suffix, and a folder, would be deleted: refused and logged.
  EXPECT_FALSE(MoveFileAside(FilePath(dir.Join(L"w.json.invalid")), nullptr));
  EXPECT_TRUE(Exists(dir.Join(L"w.json.invalid")));
  MakeDir(dir.Join(L"folder.json"));
  // A folder is removed and not renamed, so this path also ends in the refused deletion.
  EXPECT_FALSE(MoveFileAside(FilePath(dir.Join(L"folder.json")), nullptr));
  EXPECT_TRUE(Exists(dir.Join(L"folder.json")));
  EXPECT_NE(log.Text().find("attempted to delete file: '" + WStringToUtf8(dir.Join(L"folder.json"))),
            std::string::npos)
      << log.Text();
}

TEST(MoveFileAside, FolderIsRemovedNotMoved) {
  TempDir dir;
  ServiceAccountScope user(false);
  MakeDir(dir.Join(L"d.json"));
  // False means "not moved" here; the folder is gone all the same, and no ".invalid" copy appears.
  EXPECT_FALSE(MoveFileAside(FilePath(dir.Join(L"d.json")), nullptr));
  EXPECT_FALSE(Exists(dir.Join(L"d.json")));
  EXPECT_FALSE(Exists(dir.Join(L"d.json.invalid")));
}

}  // namespace
}  // namespace zel
