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
std::wstring gLocal, gRoaming, gProgramData, gCommon;

FilePath FakeKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kLocalAppData: return FilePath(gLocal);
    case KnownFolder::kRoamingAppData: return FilePath(gRoaming);
    case KnownFolder::kProgramData: return FilePath(gProgramData);
    case KnownFolder::kProgramFilesCommon: return FilePath(gCommon);
  }
  return FilePath();
}

class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLocal = dir_.Join(L"Local");
    gRoaming = dir_.Join(L"Roaming");
    gProgramData = dir_.Join(L"ProgramData");
    gCommon = dir_.Join(L"Common Files");
    for (const std::wstring* folder : {&gLocal, &gRoaming, &gProgramData, &gCommon}) {
      CreateDirectoryW(folder->c_str(), nullptr);
    }
    ResetDataDirectoryForTesting();
  }
  void TearDown() override { ResetDataDirectoryForTesting(); }

  std::wstring UserFolder() const { return gLocal + L"\\Veridane\\ZELSDK"; }
  std::wstring MachineFolder() const { return gProgramData + L"\\Veridane\\ZELSDK"; }

  TempDir dir_;
  ScopedSeam<FilePathApi> folders_{&SetFilePathApiForTesting, {&FakeKnownFolder, nullptr}};
  ScopedSeam<int> serviceAccount_{&SetServiceAccountOverrideForTesting, 0};
};

TEST_F(DataDirectoryTest, WritableUserFolderIsChosen) {
  EXPECT_FALSE(IsMachineWideMode());
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), UserFolder());
  EXPECT_EQ(GetDataDirectory("JSON").Value(), UserFolder() + L"\\JSON");
  EXPECT_EQ(GetCSStatusFilePath().Value(), UserFolder() + L"\\CS.json");
  // Chosen, not created.
  EXPECT_EQ(GetFileAttributesW((gLocal + L"\\Veridane").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DataDirectoryTest, UnwritableUserFolderFallsBackToMachineFolder) {
  // A plain file where the maker's folder should be: nothing can be created below it.
  ScopedFileHandle(CreateFileW((gLocal + L"\\Veridane").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr));
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
}

TEST_F(DataDirectoryTest, MissingOrEmptyUserBaseFallsBackToMachineFolder) {
  gLocal = L"Q:\\no-such-drive\\Local";
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
  ResetDataDirectoryForTesting();
  gLocal.clear();
  EXPECT_EQ(GetDataDirectory("x").Value(), MachineFolder() + L"\\x");
}

TEST_F(DataDirectoryTest, ServiceAccountUsesMachineFolder) {
  SetServiceAccountOverrideForTesting(1);
  EXPECT_TRUE(IsMachineWideMode());
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
}

TEST_F(DataDirectoryTest, InstallerModeMovesAnEarlierChoice) {
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), UserFolder());
  SetInstallerMode();
  EXPECT_TRUE(IsMachineWideMode());
  EXPECT_EQ(GetDataDirectory("bin").Value(), MachineFolder() + L"\\bin");
}

TEST_F(DataDirectoryTest, ChoiceIsMadeOncePerProcess) {
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), UserFolder());
  gLocal = L"Q:\\no-such-drive\\Local";
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), dir_.Join(L"Local") + L"\\Veridane\\ZELSDK");
}

TEST_F(DataDirectoryTest, ConcurrentReadersAndInstallerMode) {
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
  EXPECT_EQ(GetDataDirectory(nullptr).Value(), MachineFolder());
}

TEST_F(DataDirectoryTest, FixedFolders) {
  std::wstring veridane = gCommon + L"\\Veridane";
  EXPECT_EQ(GetSdkBinDirectory(nullptr).Value(), veridane + L"\\ZelDesktopSDK\\bin");
  EXPECT_EQ(GetSdkBinDirectory(L"ZELClientService.exe").Value(),
            veridane + L"\\ZelDesktopSDK\\bin\\ZELClientService.exe");
  EXPECT_EQ(GetBeaconClientBinDirectory().Value(), veridane + L"\\ZelBeaconClient\\bin");
  EXPECT_EQ(GetOssivoSdkBinDirectory().Value(), veridane + L"\\ZelOssivoSDK\\bin");
  EXPECT_EQ(GetMachineDataDirectory().Value(), MachineFolder());
  EXPECT_EQ(GetRoamingCSStatusFilePath().Value(), gRoaming + L"\\Veridane\\ZELSDK\\CS.json");
}

}  // namespace
}  // namespace zel
