// An old per-user copy of the library, loaded from the SDK data folder's "bin", retires itself
// unless the machine-wide copy exists.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>

#include "tests/dll/CoreLibrary.h"
#include "tests/support/FileTestHelpers.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::wstring CommonProgramFiles() {
  PWSTR raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &raw))) path = raw;
  CoTaskMemFree(raw);
  return path;
}

// The machine-wide copy's place: the common program files are the platform's, so the copy is
// put there only for the test and removed again (when it was not there before).
class MachineCopyScope {
 public:
  MachineCopyScope() {
    folder_ = CommonProgramFiles() + L"\\Veridane\\ZelDesktopSDK\\bin";
    file_ = folder_ + L"\\ZelSDKCore.dll";
    std::error_code ec;
    if (fs::exists(file_, ec)) return;
    fs::create_directories(folder_, ec);
    placed_ = fs::copy_file(BuiltLibraryPath(), file_, ec);
  }
  ~MachineCopyScope() {
    std::error_code ec;
    if (placed_) fs::remove(file_, ec);
  }
  bool ready() const { return fs::exists(file_); }

 private:
  std::wstring folder_;
  std::wstring file_;
  bool placed_ = false;
};

// A copy of the built library in the profile's bin folder.
std::wstring PlaceUserCopy(const ProfileScope& profile) {
  std::wstring bin = profile.DataFolder() + L"\\bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  fs::copy_file(BuiltLibraryPath(), bin + L"\\ZelSDKCore.dll", ec);
  return bin + L"\\ZelSDKCore.dll";
}

TEST(OldSdkSupport, ACopyLoadedElsewhereInitializesAndLeavesBinAlone) {
  ProfileScope profile;
  PlaceUserCopy(profile);
  CoreLibrary core;  // the built library, beside the test
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(0u, core.Initialize());
  EXPECT_TRUE(Exists(profile.DataFolder() + L"\\bin\\ZelSDKCore.dll"));
  EXPECT_FALSE(Exists(profile.DataFolder() + L"\\bin1"));
}

// One test for both cases: the machine-wide copy's place belongs to the whole platform, so the
// case with it must not overlap the cases without it.
TEST(OldSdkSupport, ACopyInBinRetiresItselfUnlessTheMachineCopyExists) {
  ProfileScope profile;
  std::wstring data = profile.DataFolder();
  ASSERT_FALSE(Exists(CommonProgramFiles() + L"\\Veridane\\ZelDesktopSDK\\bin\\ZelSDKCore.dll"))
      << "a machine-wide copy is installed on this platform";
  {
    CoreLibrary core(PlaceUserCopy(profile));
    ASSERT_TRUE(core.ok());
    EXPECT_EQ(ZELSDK_NOT_INITIALIZED, core.Initialize());
    EXPECT_FALSE(Exists(data + L"\\bin"));
    EXPECT_TRUE(Exists(data + L"\\bin1\\ZelSDKCore.dll"));
    // Its own path still names bin, which is free now: retired again, nothing moves.
    EXPECT_EQ(ZELSDK_NOT_INITIALIZED, core.Initialize());
    EXPECT_FALSE(Exists(data + L"\\bin2"));
    // Retired means not started: no configuration was read or written.
    EXPECT_EQ(0u, core.Finalize());
    EXPECT_FALSE(Exists(data + L"\\ZelSDKGlobal.config"));
  }
  {
    // The next old copy finds bin1 taken.
    CoreLibrary core(PlaceUserCopy(profile));
    ASSERT_TRUE(core.ok());
    EXPECT_EQ(ZELSDK_NOT_INITIALIZED, core.Initialize());
    EXPECT_TRUE(Exists(data + L"\\bin1"));
    EXPECT_TRUE(Exists(data + L"\\bin2\\ZelSDKCore.dll"));
    EXPECT_FALSE(Exists(data + L"\\bin"));
  }
  {
    MachineCopyScope machine;
    ASSERT_TRUE(machine.ready());
    CoreLibrary core(PlaceUserCopy(profile));
    ASSERT_TRUE(core.ok());
    EXPECT_EQ(0u, core.Initialize());
    EXPECT_TRUE(Exists(data + L"\\bin\\ZelSDKCore.dll"));
    EXPECT_FALSE(Exists(data + L"\\bin3"));
  }
}

}  // namespace
}  // namespace zel::test
