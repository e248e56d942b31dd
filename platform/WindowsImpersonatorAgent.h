#pragma once

#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/Types.h"

namespace zel {

// A terminal-services session and its connect state (WTS_CONNECTSTATE_CLASS).
struct TerminalSession {
  u32 id = 0;
  u32 state = 0;
};

// What the search needs of one LSA logon session.
struct LogonSessionData {
  u32 session = 0;    // terminal-services session id
  u32 logonType = 0;  // SECURITY_LOGON_TYPE
  std::wstring logonServer;
};

enum class TerminalSessionStep { kOpenServer, kEnumerateSessions };

// Where the logon-user search reads sessions and user tokens from. Each call returns 0 or a
// Windows error code (a structured exception inside a terminal-services call gives its code).
class LogonSessionSource {
 public:
  virtual ~LogonSessionSource() = default;
  // Sessions of the local machine; on failure failedStep tells which call failed.
  virtual u32 EnumerateTerminalSessions(std::vector<TerminalSession>& sessions,
                                        TerminalSessionStep& failedStep) = 0;
  virtual u32 EnumerateLogonSessions(std::vector<u64>& logonIds) = 0;
  virtual u32 GetLogonSessionData(u64 logonId, LogonSessionData& data) = 0;
  // The primary token of the user logged on to the session, owned by the caller.
  virtual u32 QueryUserToken(u32 sessionId, ScopedKernelHandle& token) = 0;
};

// Lsa* calls answer with an NTSTATUS and leave the thread's last error alone: the Windows
// error code of such an answer (0 for success).
u32 LsaStatusToWinError(i32 status);

// The terminal-services and LSA source of this machine.
LogonSessionSource& SystemLogonSessionSource();
// Replaces the source for tests (Wine has no logon sessions) and returns the one installed
// before; null restores the system one.
LogonSessionSource* SetLogonSessionSourceForTesting(LogonSessionSource* source);
// The source in use: the test's when one is set, else the system one.
LogonSessionSource& CurrentLogonSessionSource();

// Sessions of interactively logged-on users, active before connected before disconnected.
// Returns 0 or the error of the step that failed (sessions found before it stay in the list).
u32 WindowsImpersonatorAgent_GetActiveLogonUser(std::vector<u32>& sessions);

// Starts the executable as the user of the first session that yields a process; 0 if none.
i64 WindowsImpersonatorAgent_RunAsLogonUser(const std::wstring& executable,
                                            const std::vector<std::wstring>& arguments);
i64 WindowsImpersonatorAgent_RunAsUser(u32 sessionId, const std::wstring& executable,
                                       const std::vector<std::wstring>& arguments);
// Runs the executable with the primary token (borrowed) in that user's environment.
i64 WindowsImpersonatorAgent_RunAsUserInternal(HANDLE userToken, const std::wstring& executable,
                                               const std::vector<std::wstring>& arguments);

}  // namespace zel
