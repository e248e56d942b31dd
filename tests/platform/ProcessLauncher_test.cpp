/*
 * Starts real fixture processes and compares the arguments they report through a dump file with
 * those given to StartProcess. A fake session source and an override of the service-account check
 * steer which way StartProcess takes, whatever account runs the tests. The remaining tests cover
 * the liveness check, the image path lookup and the change from device paths to drive paths. Tests
 * that start a fixture wait for its dump and its end before their temporary folder is removed.
 */
#include "platform/ProcessLauncher.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "foundation/TextUtils.h"
#include "tests/support/ScopedSeam.h"
#include "tests/platform/ProcessLauncherTestHelpers.h"
#include "tests/platform/WindowsImpersonatorAgentFake.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::ArgDumpExe;
using test::WaitForDump;

// The folder is cut off first, so a dot in a folder name does not count: "C:\a.b\zel_argdump.exe"
// gives "zel_argdump".
std::wstring Stem(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

TEST(StartProcess, ArgumentsArriveAsGiven) {
  test::TempDir dir;
  std::wstring dump = dir.Join(L"args with blank.txt");
  // The first argument tells the fixture where to write and is not dumped. The others are hard to
  // quote: a backslash before a closing quote would escape that quote unless doubled. The empty
  // argument leaves no line, so seven arguments give six lines, with the accented letters as
  // UTF-8.
  i64 pid = StartProcess(ArgDumpExe(), {dump, L"-f", L"C:\\data dir\\", L"", L"say \"hi\"", L"tab\tin",
                                        L"-im", L"\u00e9t\u00e9"});
  ASSERT_NE(pid, 0);
  EXPECT_EQ(WaitForDump(dump), (std::vector<std::string>{"-f", "C:\\data dir\\", "say \"hi\"", "tab\tin", "-im",
                                                         "\xc3\xa9t\xc3\xa9"}));
  test::WaitForExit(pid);
}

TEST(StartProcess, MissingExecutableGivesZero) {
  test::TempDir dir;
  EXPECT_EQ(StartProcess(dir.Join(L"missing.exe"), {L"-f"}), 0);
}

TEST(StartProcess, ServiceAccountWithoutInteractiveUserFallsBackAfterEverySession) {
  test::FakeLogonSessionSource fake;
  fake.terminalSessions = {{1, 0}, {2, 4}};
  fake.logonSessions = {{10, {1, 2, L"DC"}}, {11, {2, 10, L"DC"}}};
  test::ScopedFakeLogonSessionSource installed(fake);
  i64 pid = 0;
  test::TempDir dir;
  std::wstring dump = dir.Join(L"fallback.txt");
  {
    // The override lasts only for this block, so the checks below run with the normal state again.
    test::ScopedSeam<int> serviceAccount(&SetServiceAccountOverrideForTesting, 1);
    pid = StartProcess(ArgDumpExe(), {dump, L"fallback"});
  }

  ASSERT_NE(pid, 0);
  // Both sessions were asked for a token, in order, and the process was started all the same.
  EXPECT_EQ(fake.tokenRequests, (std::vector<u32>{1, 2}));
  EXPECT_EQ(WaitForDump(dump), std::vector<std::string>{"fallback"});
  test::WaitForExit(pid);
}

TEST(StartProcess, NoServiceAccountNeverAsksForSessions) {
  test::FakeLogonSessionSource fake;
  fake.terminalSessions = {{1, 0}};
  fake.logonSessions = {{10, {1, 2, L"DC"}}};
  test::ScopedFakeLogonSessionSource installed(fake);
  test::TempDir dir;
  std::wstring dump = dir.Join(L"plain.txt");
  i64 pid = 0;
  {
    // Forces the answer "no service account", so the result does not depend on who runs the tests.
    test::ScopedSeam<int> serviceAccount(&SetServiceAccountOverrideForTesting, 0);
    pid = StartProcess(ArgDumpExe(), {dump});
  }
  ASSERT_NE(pid, 0);
  // The fake has a session to offer, so an empty list shows that StartProcess did not ask for its
  // token.
  EXPECT_TRUE(fake.tokenRequests.empty());
  WaitForDump(dump);
  test::WaitForExit(pid);
}

TEST(IsProcessRunning, OwnChildAndEndedProcess) {
  EXPECT_FALSE(IsProcessRunning(0));
  EXPECT_FALSE(IsProcessRunning(-1));
  EXPECT_FALSE(IsProcessRunning(-4000));
  // An id beyond 32 bits names no process, whatever the last error said before.
  SetLastError(ERROR_ACCESS_DENIED);
  // Cut to 32 bits this would be 4, the id of the Windows System process, so the upper half must
  // not be dropped.
  EXPECT_FALSE(IsProcessRunning(0x100000004LL));
  EXPECT_TRUE(IsProcessRunning(static_cast<i64>(GetCurrentProcessId())));

  test::TempDir dir;
  std::wstring dump = dir.Join(L"hold.txt");
  i64 pid = StartProcess(ArgDumpExe(), {dump, L"--hold"});
  ASSERT_NE(pid, 0);
  ASSERT_EQ(WaitForDump(dump), std::vector<std::string>{"--hold"});
  // A handle keeps the id from being reused while the test looks at the ended process.
  ScopedKernelHandle keep(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  ASSERT_TRUE(keep);
  EXPECT_TRUE(IsProcessRunning(pid));

  std::wstring image;
  u32 length = QueryProcessImagePath(image, pid);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(ToLower(Stem(image)), L"zel_argdump") << WStringToUtf8(image);
  EXPECT_EQ(ToLower(GetProcessImagePath(pid).GetStem().Value()), L"zel_argdump");

  // The kept handle lets the process object outlive the process. The id can thus still exist after
  // the end, and the check must notice that the process has finished, not merely that it can be
  // found.
  TerminateProcess(keep.Get(), 3);
  ASSERT_EQ(WaitForSingleObject(keep.Get(), 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(IsProcessRunning(pid));
}

TEST(QueryProcessImagePath, OwnProcessAndUnknownId) {
  std::wstring image;
  EXPECT_GT(QueryProcessImagePath(image, static_cast<i64>(GetCurrentProcessId())), 0u);
  EXPECT_EQ(ToLower(Stem(image)), L"platform_tests");
  // A failed lookup must clear the output, so that a caller cannot take an old path for the
  // answer.
  image = L"stale";
  EXPECT_EQ(QueryProcessImagePath(image, 0x7FFFFFF0), 0u);
  EXPECT_TRUE(image.empty());
  EXPECT_TRUE(GetProcessImagePath(0x7FFFFFF0).IsEmpty());
}

TEST(OpenProcessWithFallback, OpensOwnProcessAndRefusesBadIds) {
  EXPECT_TRUE(OpenProcessWithFallback(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, GetCurrentProcessId()));
  EXPECT_FALSE(OpenProcessWithFallback(PROCESS_QUERY_INFORMATION, -5));
}

TEST(NativePathToDosPath, DeviceOfADriveBecomesTheDrive) {
  wchar_t device[MAX_PATH] = {};
  // Takes the device name of this machine's own C: drive, such as \Device\HarddiskVolume3, since
  // the volume number differs between machines.
  ASSERT_NE(QueryDosDeviceW(L"C:", device, MAX_PATH), 0u);
  std::wstring path = std::wstring(device) + L"\\Windows\\a.exe";
  // Stops here if C: is not a plain device, for instance a substituted drive, whose target starts
  // with another prefix.
  ASSERT_EQ(path.rfind(L"\\Device\\", 0), 0u) << WStringToUtf8(path);
  EXPECT_TRUE(NativePathToDosPath(path));
  EXPECT_EQ(path, L"C:\\Windows\\a.exe");
  std::wstring deviceOnly = device;
  EXPECT_TRUE(NativePathToDosPath(deviceOnly));
  EXPECT_EQ(deviceOnly, L"C:");

  // A longer device name that merely starts like a known one is not that device.
  std::wstring longer = std::wstring(device) + L"7\\x.exe";
  EXPECT_FALSE(NativePathToDosPath(longer));
  std::wstring unknown = L"\\Device\\NoSuchVolume77\\x.exe";
  EXPECT_FALSE(NativePathToDosPath(unknown));
  EXPECT_EQ(unknown, L"\\Device\\NoSuchVolume77\\x.exe");
  std::wstring plain = L"C:\\Windows\\a.exe";
  EXPECT_FALSE(NativePathToDosPath(plain));
  EXPECT_EQ(plain, L"C:\\Windows\\a.exe");
}

}  // namespace
}  // namespace zel
