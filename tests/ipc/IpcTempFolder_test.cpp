// Every ipc test process keeps its lock files in a temporary folder of its own: TMP and TEMP
// point there for the run, and the helper processes it starts inherit them.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "ipc/ReceiverWin.h"
#include "tests/support/TempDir.h"

namespace zel::ipc {
namespace {

class IpcTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<zel::test::TempDir>();
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t value[MAX_PATH] = {};
      DWORD size = GetEnvironmentVariableW(name, value, MAX_PATH);
      saved_.push_back(size ? std::wstring(value, size) : std::wstring());
      SetEnvironmentVariableW(name, dir_->path().c_str());
    }
  }
  void TearDown() override {
    const wchar_t* names[] = {L"TMP", L"TEMP"};
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      SetEnvironmentVariableW(names[i], saved_[i].empty() ? nullptr : saved_[i].c_str());
    }
    dir_.reset();
  }
  const std::wstring& Path() const { return dir_->path(); }

 private:
  std::unique_ptr<zel::test::TempDir> dir_;
  std::vector<std::wstring> saved_;
};

IpcTempFolder* const g_tempFolder =
    static_cast<IpcTempFolder*>(::testing::AddGlobalTestEnvironment(new IpcTempFolder));

TEST(IpcTempFolder, LockFilesLandInTheTestsOwnFolder) {
  EXPECT_EQ(LockFilePathFor("x"), g_tempFolder->Path() + L"\\tolv_x.lock");
}

}  // namespace
}  // namespace zel::ipc
