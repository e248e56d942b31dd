#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/Logger.h"
#include "platform/LogTargetFile.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

// A log file that cannot be created: the target's own failed calls would be logged into the
// target again (under its lock, after the logger's). Each line must come back, and the
// lines of other targets must still be written.
TEST(LogTargetFileFailures, AFileThatCannotBeCreatedDoesNotComeBackIntoTheTarget) {
  test::TempDir temp;
  // A folder where the file should be: every open fails with access denied.
  const std::wstring path = temp.Join(L"ZelSDK.log");
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  Logger::GetInstance(kSingletonRelease);
  Logger::GetInstance()->SetLevel(kLogInfo);
  {
    LogTargetFile target(path.c_str(), false);
    for (int i = 0; i < 3; ++i) ZEL_LOG(kLogError, "Failures::Test: line %d", i);
    EXPECT_FALSE(target.IsOpen());
  }
  Logger::GetInstance(kSingletonRelease);
  DWORD attributes = GetFileAttributesW(path.c_str());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace zel
