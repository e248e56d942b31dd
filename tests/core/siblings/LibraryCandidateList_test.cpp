// Tests of the ranking of sibling-library copies.
#include "core/siblings/LibraryCandidateList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"
#include "tests/tools/SiblingStandIn.h"

namespace zel {
namespace {

using test::InstallSibling;
using test::TempDir;

// Folder names sort as the tie-break needs: "b" after "a".
TEST(LibraryCandidateList, VersionBeforePriorityThenPriorityThenPath) {
  struct Copy {
    const wchar_t* folder;
    const wchar_t* variant;  // ZelSDKUI is 7.1, ZelSDKUI_Older 7.0
    u32 priority;
  };
  struct Case {
    const char* what;
    std::vector<Copy> copies;
    const wchar_t* best;
  };
  const Case cases[] = {
      {"a newer copy in the host folder beats an older one beside this library",
       {{L"this", L"ZelSDKUI_Older", 1}, {L"host", L"ZelSDKUI", 0}},
       L"host"},
      {"equal versions: the configured folder first",
       {{L"host", L"ZelSDKUI", 0}, {L"configured", L"ZelSDKUI", 100}, {L"this", L"ZelSDKUI", 1}},
       L"configured"},
      {"equal versions: this library's folder before the host's",
       {{L"host", L"ZelSDKUI", 0}, {L"this", L"ZelSDKUI", 1}},
       L"this"},
      {"equal version and priority: the greater path",
       {{L"b", L"ZelSDKUI", 1}, {L"a", L"ZelSDKUI", 1}},
       L"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    LibraryCandidateList list(false, FilePath(), FilePath(L"ZelSDKUI.dll"));
    for (const Copy& copy : c.copies) {
      ASSERT_FALSE(InstallSibling(copy.variant, temp.Join(copy.folder), L"ZelSDKUI").empty());
      EXPECT_TRUE(list.AddCandidate(FilePath(temp.Join(copy.folder)), copy.priority));
    }
    ASSERT_FALSE(list.IsEmpty());
    EXPECT_EQ(FilePath(temp.Join(c.best) + L"\\ZelSDKUI.dll"), list.Best().path);
  }
}

TEST(LibraryCandidateList, APathListedTwiceKeepsItsFirstPriority) {
  TempDir temp;
  InstallSibling(L"ZelSDKUI", temp.Join(L"a"), L"ZelSDKUI");
  LibraryCandidateList list(false, FilePath(), FilePath(L"ZelSDKUI.dll"));
  EXPECT_TRUE(list.AddCandidate(FilePath(temp.Join(L"a")), 0));
  EXPECT_FALSE(list.AddCandidate(FilePath(temp.Join(L"A\\.")), 100));
  ASSERT_EQ(1u, list.Candidates().size());
  EXPECT_EQ(0u, list.Best().priority);
  EXPECT_EQ(0x0007000100000000ull, list.Best().version);
}

TEST(LibraryCandidateList, LibraryPathFirstThenTheFolderItself) {
  TempDir temp;
  const FilePath sub(L"sub");
  struct Case {
    const char* what;
    bool inSub;
    bool inFolder;
    const wchar_t* expected;  // relative to the folder; null: nothing added
  };
  const Case cases[] = {
      {"both", true, true, L"sub\\ZelSDKUI.dll"},
      {"only in the sub-folder", true, false, L"sub\\ZelSDKUI.dll"},
      {"only in the folder", false, true, L"ZelSDKUI.dll"},
      {"neither", false, false, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring folder = temp.Join(std::to_wstring(n++));
    std::filesystem::create_directories(folder);
    if (c.inSub) InstallSibling(L"ZelSDKUI", folder + L"\\sub", L"ZelSDKUI");
    if (c.inFolder) InstallSibling(L"ZelSDKUI", folder, L"ZelSDKUI");
    LibraryCandidateList list(true, sub, FilePath(L"ZelSDKUI.dll"));
    EXPECT_EQ(c.expected != nullptr, list.AddCandidate(FilePath(folder), 1));
    if (c.expected) {
      EXPECT_EQ(FilePath(folder + L"\\" + c.expected), list.Best().path);
    }
  }
}

TEST(LibraryCandidateList, NothingIsAddedForAnEmptyFolderOrAFolderNamedLikeTheFile) {
  TempDir temp;
  std::filesystem::create_directories(temp.Join(L"ZelSDKUI.dll"));
  LibraryCandidateList list(false, FilePath(), FilePath(L"ZelSDKUI.dll"));
  EXPECT_FALSE(list.AddCandidate(FilePath(), 100));
  EXPECT_FALSE(list.AddCandidate(FilePath(temp.path()), 100));
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
}  // namespace zel
