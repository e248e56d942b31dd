/*
 * Tests the search for logged-on users and the start of a process in one of their sessions. Most
 * tests lay out terminal sessions, logon sessions and errors in a FakeLogonSessionSource, install
 * it for one scope and then call the agent's functions, which read from it. The search joins the
 * two lists by session id, and the start then asks for a token session by session in the order
 * found. A real child process is started with the test's own token, because Wine has no other user
 * to offer. The last test goes to the system source instead.
 */
#include "platform/WindowsImpersonatorAgent.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>

#include "foundation/LogTarget.h"
#include "foundation/Logger.h"

#include "foundation/TextConversion.h"
#include "tests/support/ScopedSeam.h"
#include "tests/platform/ProcessLauncherTestHelpers.h"
#include "tests/platform/WindowsImpersonatorAgentFake.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::FakeLogonSessionSource;
using test::ScopedFakeLogonSessionSource;

using test::LogCapture;

// Values of WTS_CONNECTSTATE_CLASS. The search takes active, connected and disconnected sessions,
// in that order, and passes over the rest.
constexpr u32 kActive = 0, kConnected = 1, kConnectQuery = 2, kShadow = 3, kDisconnected = 4, kIdle = 5;
// Values of SECURITY_LOGON_TYPE. Just the two interactive kinds count as a user at a desktop.
constexpr u32 kInteractive = 2, kNetwork = 3, kService = 5, kRemoteInteractive = 10;

struct SearchCase {
  const char* name;
  std::vector<TerminalSession> terminal;
  std::vector<std::pair<u64, LogonSessionData>> logon;
  std::vector<u32> expected;
  // True where the first pass finds nothing for lack of a logon server and the repeat without that
  // condition finds sessions.
  bool secondPass = false;
};

TEST(WindowsImpersonatorAgent_GetActiveLogonUser, SessionSearchRules) {
  // A terminal entry is {session id, state}; a logon entry is {logon id, {session id, logon type,
  // logon server}}. Input order is deliberately unlike the expected order: terminal sessions 3
  // disconnected, 2 connected, 1 active must come back as 1, 2, 3.
  const SearchCase cases[] = {
      {"active before connected before disconnected",
       {{3, kDisconnected}, {2, kConnected}, {1, kActive}},
       {{30, {3, kInteractive, L"DC"}}, {20, {2, kRemoteInteractive, L"DC"}}, {10, {1, kInteractive, L"DC"}}},
       {1, 2, 3}},
      {"disconnected and active: active first",
       {{4, kDisconnected}, {9, kActive}},
       {{1, {4, kInteractive, L"DC"}}, {2, {9, kInteractive, L"DC"}}},
       {9, 4}},
      {"only candidate states count",
       {{1, kConnectQuery}, {2, kShadow}, {3, kIdle}, {4, kActive}},
       {{1, {1, kInteractive, L"DC"}}, {2, {2, kInteractive, L"DC"}}, {3, {3, kInteractive, L"DC"}},
        {4, {4, kInteractive, L"DC"}}},
       {4}},
      {"only interactive logon types count",
       {{1, kActive}, {2, kActive}, {3, kActive}},
       {{1, {1, kNetwork, L"DC"}}, {2, {2, kService, L"DC"}}, {3, {3, kRemoteInteractive, L"DC"}}},
       {3}},
      {"a logon session without a terminal session does not count",
       {{1, kActive}},
       {{1, {7, kInteractive, L"DC"}}},
       {}},
      {"one id per session",
       {{1, kActive}},
       {{1, {1, kInteractive, L"DC"}}, {2, {1, kInteractive, L"DC"}}},
       {1}},
      {"the first pass needs a logon server",
       {{1, kActive}, {2, kConnected}},
       {{1, {1, kInteractive, L""}}, {2, {2, kInteractive, L"DC"}}},
       {2}},
      {"all logon servers empty: second pass without them",
       {{1, kDisconnected}, {2, kActive}},
       {{1, {1, kInteractive, L""}}, {2, {2, kRemoteInteractive, L""}}},
       {2, 1},
       true},
  };
  for (const SearchCase& c : cases) {
    FakeLogonSessionSource fake;
    fake.terminalSessions = c.terminal;
    fake.logonSessions = c.logon;
    // Declared after the fake so that it is destroyed first; the previous source is back in place
    // before the fake goes away.
    ScopedFakeLogonSessionSource installed(fake);
    // One capture per case, so that a retry line from an earlier case can't satisfy this one.
    LogCapture log;
    std::vector<u32> sessions;
    EXPECT_EQ(WindowsImpersonatorAgent_GetActiveLogonUser(sessions), 0u) << c.name;
    EXPECT_EQ(sessions, c.expected) << c.name;
    // The retry is triggered by an empty first pass, whatever the cause. A case that expects no
    // sessions therefore logs it too, even though its logon server is set. In "the first pass
    // needs a logon server", session 2 is found at once, so there is no retry and session 1 stays
    // out.
    EXPECT_EQ(log.Has("DEBUG | "), c.secondPass || c.expected.empty()) << c.name;
    EXPECT_EQ(log.Has("WindowsImpersonatorAgent_GetActiveLogonUser: Logon server is empty for all sessions, "
                      "retry with skipping checking it."),
              c.secondPass || c.expected.empty())
        << c.name;
  }
}

TEST(WindowsImpersonatorAgent_GetActiveLogonUser, ErrorsOfEachStep) {
  LogCapture log;
  {
    FakeLogonSessionSource fake;
    fake.terminalError = ERROR_CALL_NOT_IMPLEMENTED;
    // The failed step selects the API name in the log line: kOpenServer gives WTSOpenServer,
    // kEnumerateSessions gives WTSEnumerateSessions.
    fake.terminalFailedStep = TerminalSessionStep::kOpenServer;
    ScopedFakeLogonSessionSource installed(fake);
    std::vector<u32> sessions;
    EXPECT_EQ(WindowsImpersonatorAgent_GetActiveLogonUser(sessions), static_cast<u32>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_TRUE(log.Has("ERROR | "));
    EXPECT_TRUE(log.Has("WindowsImpersonatorAgent_GetActiveLogonUser: WTSOpenServer failed Error code: 120 (0x78) - "));
  }
  {
    FakeLogonSessionSource fake;
    fake.terminalError = ERROR_ACCESS_DENIED;
    fake.terminalFailedStep = TerminalSessionStep::kEnumerateSessions;
    // A matching logon session is present so that the zero call count below proves the search
    // stopped at the terminal error, not that it had nothing to look up.
    fake.logonSessions = {{1, {1, kInteractive, L"DC"}}};
    ScopedFakeLogonSessionSource installed(fake);
    std::vector<u32> sessions;
    EXPECT_EQ(WindowsImpersonatorAgent_GetActiveLogonUser(sessions), static_cast<u32>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fake.logonDataCalls, 0);
    EXPECT_TRUE(sessions.empty());
    EXPECT_TRUE(log.Has("WindowsImpersonatorAgent_GetActiveLogonUser: WTSEnumerateSessions failed Error code: 5 (0x5) - "));
  }
  {
    FakeLogonSessionSource fake;
    fake.terminalSessions = {{1, kActive}};
    fake.logonEnumerateError = ERROR_NOT_ENOUGH_MEMORY;
    ScopedFakeLogonSessionSource installed(fake);
    std::vector<u32> sessions;
    EXPECT_EQ(WindowsImpersonatorAgent_GetActiveLogonUser(sessions), static_cast<u32>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(log.Has("WindowsImpersonatorAgent_GetActiveLogonUser: LsaEnumerateLogonSessions failed Error code: 8 (0x8) - "));
  }
  {
    // The session found before the failing one is kept for the caller.
    FakeLogonSessionSource fake;
    fake.terminalSessions = {{1, kActive}, {2, kActive}};
    fake.logonSessions = {{1, {1, kInteractive, L"DC"}}, {2, {2, kInteractive, L"DC"}}};
    // The key is the logon id, not the session id; here both happen to be 2. The fake returns this
    // error before filling in any data.
    fake.logonDataErrors[2] = ERROR_NO_SUCH_LOGON_SESSION;
    ScopedFakeLogonSessionSource installed(fake);
    std::vector<u32> sessions;
    EXPECT_EQ(WindowsImpersonatorAgent_GetActiveLogonUser(sessions), static_cast<u32>(ERROR_NO_SUCH_LOGON_SESSION));
    EXPECT_EQ(sessions, std::vector<u32>{1});
    EXPECT_TRUE(log.Has("WindowsImpersonatorAgent_GetActiveLogonUser: LsaGetLogonSessionData failed Error code: 1312 (0x520) - "));
  }
}

TEST(WindowsImpersonatorAgent_RunAsLogonUser, TriesSessionsInOrderUntilOneStarts) {
  FakeLogonSessionSource fake;
  fake.terminalSessions = {{5, kDisconnected}, {6, kConnected}, {7, kActive}};
  fake.logonSessions = {{1, {5, kInteractive, L"DC"}}, {2, {6, kInteractive, L"DC"}}, {3, {7, kInteractive, L"DC"}}};
  // Only membership counts here, not order. Session 7 is left out, so its request fails with
  // ERROR_NO_TOKEN (1008) and the agent has to move on.
  fake.sessionsWithToken = {6, 5};
  ScopedFakeLogonSessionSource installed(fake);

  LogCapture log;
  test::TempDir dir;
  std::wstring dump = dir.Join(L"as user.txt");
  // The first argument tells the child where to write; it dumps the ones after it. "C:\\a dir\\"
  // needs quotes for its space and ends in a backslash, which would escape the closing quote if it
  // weren't doubled on the command line.
  i64 pid = WindowsImpersonatorAgent_RunAsLogonUser(test::ArgDumpExe(), {dump, L"-f", L"C:\\a dir\\"});
  // Without a process the waits below would have nothing to wait for, so the test ends here on
  // failure.
  ASSERT_NE(pid, 0);
  // Session 7 has no token, 6 (connected) starts it; 5 is never asked.
  EXPECT_EQ(fake.tokenRequests, (std::vector<u32>{7, 6}));
  EXPECT_EQ(log.Matching("WindowsImpersonatorAgent_RunAsUser: WTSQueryUserToken failed Error code: 1008 (0x3f0) - ").size(), 1u);
  EXPECT_EQ(test::WaitForDump(dump), (std::vector<std::string>{"-f", "C:\\a dir\\"}));
  test::WaitForExit(pid);

  // The impersonation ended on this thread.
  HANDLE threadToken = nullptr;
  // OpenThreadToken fails with ERROR_NO_TOKEN on a thread that isn't impersonating. The error has
  // to be read right after the call, before another API call can replace it.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(WindowsImpersonatorAgent_RunAsLogonUser, NoSessionGivesZero) {
  FakeLogonSessionSource fake;
  fake.terminalSessions = {{1, kActive}};
  fake.logonSessions = {{1, {1, kInteractive, L"DC"}}};
  ScopedFakeLogonSessionSource installed(fake);
  EXPECT_EQ(WindowsImpersonatorAgent_RunAsLogonUser(test::ArgDumpExe(), {}), 0);
  // The session was found and asked for its token; the zero comes from the refused token, not from
  // an empty search.
  EXPECT_EQ(fake.tokenRequests, std::vector<u32>{1});
}

TEST(WindowsImpersonatorAgent_RunAsUserInternal, FailedStartGivesZero) {
  ScopedKernelHandle token;
  // The process's own token stands in for a user's, so the start fails on the missing file and not
  // on the token.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.Receive()));
  test::TempDir dir;
  LogCapture log;
  EXPECT_EQ(WindowsImpersonatorAgent_RunAsUserInternal(token.Get(), dir.Join(L"missing.exe"), {L"-f", L"a b"}), 0);
  std::vector<std::string> lines = log.Matching("WindowsImpersonatorAgent_RunAsUserInternal: CreateProcessAsUser failed Error code: ");
  ASSERT_EQ(lines.size(), 1u);
  // The command line follows the error text on a line of its own. Only the argument with a space
  // is quoted: -f stays bare, a b becomes "a b".
  EXPECT_NE(lines[0].find("\r\n" + WStringToUtf8(dir.Join(L"missing.exe")) + " -f \"a b\""), std::string::npos) << lines[0];
}

TEST(LsaStatusToWinError, StatusCodesBecomeWindowsErrors) {
  EXPECT_EQ(LsaStatusToWinError(0), 0u);
  // NTSTATUS failures have the top bit set, so the cast to i32 makes them negative; 0xC0000022 has
  // to come out as Windows error 5.
  EXPECT_EQ(LsaStatusToWinError(static_cast<i32>(0xC0000022u)), static_cast<u32>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(LsaStatusToWinError(static_cast<i32>(0xC000005Fu)), static_cast<u32>(ERROR_NO_SUCH_LOGON_SESSION));
  EXPECT_EQ(LsaStatusToWinError(static_cast<i32>(0xC0000017u)), static_cast<u32>(ERROR_NOT_ENOUGH_MEMORY));
}

// Wine stubs WTSOpenServerW (ERROR_CALL_NOT_IMPLEMENTED): the system source fails cleanly and
// the search finds nobody.
TEST(SystemLogonSessionSource, FindsNoInteractiveUserUnderWine) {
  // Null in place of a fake makes the search use the system source for this scope.
  test::ScopedSeam<LogonSessionSource*> system(&SetLogonSessionSourceForTesting, nullptr);
  std::vector<u32> sessions;
  EXPECT_NE(WindowsImpersonatorAgent_GetActiveLogonUser(sessions), 0u);
  EXPECT_TRUE(sessions.empty());
  std::vector<TerminalSession> terminal;
  // Starts at the other step, so that finding kOpenServer afterwards proves the call wrote it.
  TerminalSessionStep step = TerminalSessionStep::kEnumerateSessions;
  EXPECT_EQ(SystemLogonSessionSource().EnumerateTerminalSessions(terminal, step),
            static_cast<u32>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(step, TerminalSessionStep::kOpenServer);

  // Wine lists no logon sessions; the list is replaced, not appended to.
  std::vector<u64> logonIds = {1};
  EXPECT_EQ(SystemLogonSessionSource().EnumerateLogonSessions(logonIds), 0u);
  EXPECT_TRUE(logonIds.empty());
}

}  // namespace
}  // namespace zel
