#include <gtest/gtest.h>

#include "platform/LoggerPlatform.h"
#include "tests/support/ChildProcess.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  // As the library's start-up does, before any logger is made.
  zel::InstallLoggerPlatform();
  if (zel::test::RunChildModeIfRequested(argc, argv, exitCode)) return exitCode;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
