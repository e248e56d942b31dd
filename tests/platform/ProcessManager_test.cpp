/*
 * Checks the singleton that keeps one open handle per process id, and how IsProcessRunning uses
 * it. A handle given to SetProcessHandle belongs to the manager, which closes it when it is
 * replaced, removed or found to be of an ended process, and when the manager is released. The
 * tests see this by asking Windows whether the raw handle value is still open.
 */
#include "platform/ProcessManager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/ProcessLauncher.h"
#include "tests/platform/ProcessLauncherTestHelpers.h"

namespace zel {
namespace {

// Windows may give the value of a closed handle to a new one, so ask before anything else opens a
// handle.
bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

// Each call gives a separate real handle. The pseudo handle of GetCurrentProcess would not do,
// since closing it has no effect.
HANDLE OpenSelf() { return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()); }

// Each test ends with the manager released, as the library leaves it.
struct ProcessManagerTest : ::testing::Test {
  void TearDown() override { ProcessManager::GetInstance(kSingletonRelease); }
};

TEST_F(ProcessManagerTest, StoresReplacesAndRemovesHandles) {
  ProcessManager* manager = ProcessManager::GetInstance(kSingletonGetOrCreate);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(ProcessManager::GetInstance(kSingletonGetOnly), manager);
  EXPECT_EQ(manager->GetNumber(), 9u);
  EXPECT_EQ(manager->GetName(), "ProcessManager");

  // Both are opened before either is closed, so the second cannot receive the first one's value
  // and hide a close.
  HANDLE first = OpenSelf();
  HANDLE second = OpenSelf();
  manager->SetProcessHandle(42, first);
  EXPECT_EQ(manager->GetProcessHandle(42), first);
  manager->SetProcessHandle(42, first);  // the same handle again stays open
  EXPECT_TRUE(IsOpenHandle(first));
  manager->SetProcessHandle(42, second);
  EXPECT_FALSE(IsOpenHandle(first));
  EXPECT_EQ(manager->GetProcessHandle(42), second);
  // An invalid handle removes the entry and closes what was stored there.
  manager->SetProcessHandle(42, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IsOpenHandle(second));
  EXPECT_EQ(manager->GetProcessHandle(42), nullptr);
  // Null for an id without an entry leaves it without one.
  manager->SetProcessHandle(43, nullptr);
  EXPECT_EQ(manager->GetProcessHandle(43), nullptr);
}

TEST_F(ProcessManagerTest, ReleaseClosesEveryStoredHandle) {
  HANDLE a = OpenSelf();
  HANDLE b = OpenSelf();
  ProcessManager::GetInstance(kSingletonGetOrCreate)->SetProcessHandle(1, a);
  ProcessManager::GetInstance(kSingletonGetOrCreate)->SetProcessHandle(2, b);
  ProcessManager::GetInstance(kSingletonRelease);
  EXPECT_FALSE(IsOpenHandle(a));
  EXPECT_FALSE(IsOpenHandle(b));
}

TEST_F(ProcessManagerTest, IsProcessRunningUsesAndDropsTheStoredHandle) {
  EXPECT_EQ(ProcessManager::GetInstance(kSingletonGetOnly), nullptr);
  EXPECT_TRUE(IsProcessRunning(GetCurrentProcessId()));
  // The liveness test does not create the manager.
  EXPECT_EQ(ProcessManager::GetInstance(kSingletonGetOnly), nullptr);

  test::TempDir dir;
  std::wstring dump = dir.Join(L"stored.txt");
  i64 pid = StartProcess(test::ArgDumpExe(), {dump, L"--hold"});
  ASSERT_NE(pid, 0);
  test::WaitForDump(dump);
  // The terminate right lets the test end the process through this same handle, which the manager
  // owns from SetProcessHandle on.
  HANDLE stored = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE,
                              static_cast<DWORD>(pid));
  ASSERT_NE(stored, nullptr);
  ProcessManager* manager = ProcessManager::GetInstance(kSingletonGetOrCreate);
  manager->SetProcessHandle(pid, stored);
  EXPECT_TRUE(IsProcessRunning(pid));
  EXPECT_EQ(manager->GetProcessHandle(pid), stored);

  TerminateProcess(stored, 1);
  // TerminateProcess returns before the process has ended, so without this wait the next check
  // could still find it running.
  WaitForSingleObject(stored, 10000);
  // Finding the process ended also drops the entry and closes the handle, so the test must not
  // close it again.
  EXPECT_FALSE(IsProcessRunning(pid));
  EXPECT_EQ(manager->GetProcessHandle(pid), nullptr);
  EXPECT_FALSE(IsOpenHandle(stored));
}

}  // namespace
}  // namespace zel
