/*
 * Checks which folder is chosen for the product's data: the user's own when it can be written,
 * otherwise the machine-wide one. The known folders are replaced by globals that point below a
 * temporary folder, so no real profile is touched. The choice is kept for the whole process, so
 * each test starts and ends with ResetDataDirectoryForTesting, and a test that wants a second
 * choice has to reset in between.
 */
#include "platform/DataDirectory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/SystemHelpers.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::ScopedSeam;
using test::TempDir;

// The known folders of these tests: each a folder below one temporary folder, or a path
// given by the test.
std::wstring g_local, g_roaming, g_programData, g_common;

// A plain function is passed to the seam, so it reads globals instead of fixture members. A value
// outside the four cases gives an empty path.
FilePath FakeKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kLocalAppData: return FilePath(g_local);
    case KnownFolder::kRoamingAppData: return FilePath(g_roaming);
    case KnownFolder::kProgramData: return FilePath(g_programData);
    case KnownFolder::kProgramFilesCommon: return FilePath(g_common);
  }
  return FilePath();
}

class DataDirectoryTest : public ::testing::Test {
 protected:
  // The members are already constructed here, so dir_ exists and both seams were set up before the
  // reset drops a choice made by an earlier test.
  void SetUp() override {
    g_local = dir_.Join(L"Local");
    g_roaming = dir_.Join(L"Roaming");
    g_programData = dir_.Join(L"ProgramData");
    g_common = dir_.Join(L"Common Files");
    for (const std::wstring* folder : {&g_local, &g_roaming, &g_programData, &g_common}) {
      CreateDirectoryW(folder->c_str(), nullptr);
    }
    ResetDataDirectoryForTesting();
  }
  // Runs before the members are destroyed, so the next test does not inherit a path below a
  // temporary folder that is gone.
  void TearDown() override { ResetDataDirectoryForTesting(); }

  // Computed from g_local at the time of the call. A test that changes g_local can no longer use
  // it to name the earlier folder.
  std::wstring UserFolder() const { return g_local + L"\\Veridane\\ZELSDK"; }
  std::wstring MachineFolder() const { return g_programData + L"\\Veridane\\ZELSDK"; }

  TempDir dir_;
  ScopedSeam<FilePathApi> folders_{&SetFilePathApiForTesting, {&FakeKnownFolder, nullptr}};
  // Starts each test as an ordinary account, whatever account runs the tests.
  ScopedSeam<int> serviceAccount_{&SetServiceAccountOverrideForTesting, 0};
};

TEST_F(DataDirectoryTest, WritableUserFolderIsChosen) {
  EXPECT_FALSE(IsMachineWideMode());
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), UserFolder());
  EXPECT_EQ(GetDataDirectory("JSON").Value(), UserFolder() + L"\\JSON");
  EXPECT_EQ(GetCSStatusFilePath().Value(), UserFolder() + L"\\CS.json");
  // Chosen, not created.
  EXPECT_EQ(GetFileAttributesW((g_local + L"\\Veridane").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DataDirectoryTest, UnwritableUserFolderFallsBackToMachineFolder) {
  // A plain file where the maker's folder should be: nothing can be created below it.
  ScopedFileHandle(CreateFileW((g_local + L"\\Veridane").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr));
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
}

TEST_F(DataDirectoryTest, MissingOrEmptyUserBaseFallsBackToMachineFolder) {
  g_local = L"Q:\\no-such-drive\\Local";
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
  // Without this reset the machine folder chosen above would simply be returned again, and the
  // empty base would go untested.
  ResetDataDirectoryForTesting();
  g_local.clear();
  EXPECT_EQ(GetDataDirectory("x").Value(), MachineFolder() + L"\\x");
}

TEST_F(DataDirectoryTest, ServiceAccountUsesMachineFolder) {
  SetServiceAccountOverrideForTesting(1);
  EXPECT_TRUE(IsMachineWideMode());
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
}

TEST_F(DataDirectoryTest, InstallerModeMovesAnEarlierChoice) {
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), UserFolder());
  // Installer mode replaces a choice already made, unlike a changed base folder, which
  // ChoiceIsMadeOncePerProcess shows to be ignored.
  SetInstallerMode();
  EXPECT_TRUE(IsMachineWideMode());
  EXPECT_EQ(GetDataDirectory("bin").Value(), MachineFolder() + L"\\bin");
}

TEST_F(DataDirectoryTest, ChoiceIsMadeOncePerProcess) {
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), UserFolder());
  g_local = L"Q:\\no-such-drive\\Local";
  // Spelled out from dir_, because UserFolder() would now follow the changed g_local.
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), dir_.Join(L"Local") + L"\\Veridane\\ZELSDK");
}

TEST_F(DataDirectoryTest, ConcurrentReadersAndInstallerMode) {
  // Four threads make 200 reads while a fifth switches the mode. Each read may see the folder from
  // before or after the switch, but not a mixture; the atomic counter collects other results
  // without a lock.
  std::atomic<int> odd{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::wstring folder = GetDataDirectory(nullptr).Value();
        if (folder != UserFolder() && folder != MachineFolder()) ++odd;
      }
    });
  }
  threads.emplace_back([] { SetInstallerMode(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(odd.load(), 0);
  // After the joins the switch must have stuck: a reader that was still choosing the user folder
  // may not overwrite it.
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
}

TEST_F(DataDirectoryTest, FixedFolders) {
  std::wstring veridane = g_common + L"\\Veridane";
  EXPECT_EQ(GetSdkBinDirectory(nullptr).Value(), veridane + L"\\ZelDesktopSDK\\bin");
  EXPECT_EQ(GetSdkBinDirectory(L"ZELClientService.exe").Value(),
            veridane + L"\\ZelDesktopSDK\\bin\\ZELClientService.exe");
  EXPECT_EQ(GetBeaconClientBinDirectory().Value(), veridane + L"\\ZelBeaconClient\\bin");
  EXPECT_EQ(GetOssivoSdkBinDirectory().Value(), veridane + L"\\ZelOssivoSDK\\bin");
  // This call names the machine folder directly, even though the test runs in user mode.
  EXPECT_EQ(GetMachineDataDirectory().Value(), MachineFolder());
  EXPECT_EQ(GetRoamingCSStatusFilePath().Value(), g_roaming + L"\\Veridane\\ZELSDK\\CS.json");
}

}  // namespace
}  // namespace zel
