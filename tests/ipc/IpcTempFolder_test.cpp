// Every ipc test process keeps its lock files in a temporary folder of its own: TMP and TEMP
// point there for the run, and the helper processes it starts inherit them.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "ipc/ReceiverWin.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempEnvironment.h"

namespace zel::ipc {
namespace {

class IpcTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<zel::test::TempDir>();
    environment_ = std::make_unique<zel::test::TempEnvironment>(dir_->path());
  }
  void TearDown() override {
    environment_.reset();
    dir_.reset();
  }
  const std::wstring& Path() const { return dir_->path(); }

 private:
  std::unique_ptr<zel::test::TempDir> dir_;
  std::unique_ptr<zel::test::TempEnvironment> environment_;
};

IpcTempFolder* const g_tempFolder =
    static_cast<IpcTempFolder*>(::testing::AddGlobalTestEnvironment(new IpcTempFolder));

TEST(IpcTempFolder, LockFilesLandInTheTestsOwnFolder) {
  EXPECT_EQ(LockFilePathFor("x"), g_tempFolder->Path() + L"\\tolv_x.lock");
}

}  // namespace
}  // namespace zel::ipc
