#include "platform/WindowsImpersonatorAgent.h"

#include <windows.h>

#include <userenv.h>

#include <algorithm>
#include <map>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/TextConversion.h"
#include "foundation/WindowsError.h"
#include "platform/CommandLine.h"

namespace zel {
namespace {

constexpr u32 kLogonInteractive = 2;
constexpr u32 kLogonRemoteInteractive = 10;

// The accepted values 0, 1 and 4 rise from most to least preferred, and the sort in the search
// relies on that order.
bool IsCandidateState(u32 state) {
  return state == 0 /*WTSActive*/ || state == 1 /*WTSConnected*/ || state == 4 /*WTSDisconnected*/;
}

constexpr const char* kGetActiveLogonUser = "WindowsImpersonatorAgent_GetActiveLogonUser";
constexpr const char* kRunAsUser = "WindowsImpersonatorAgent_RunAsUser";
constexpr const char* kRunAsUserInternal = "WindowsImpersonatorAgent_RunAsUserInternal";

u32 LogFailure(const char* where, const char* api, u32 error) {
  LogWindowsError(where, api, error);
  return error;
}

// Ends the impersonation on every way out of the scope, on the thread that started it.
class ImpersonationScope {
 public:
  ImpersonationScope() = default;
  ImpersonationScope(const ImpersonationScope&) = delete;
  ImpersonationScope& operator=(const ImpersonationScope&) = delete;
  ~ImpersonationScope() {
    // Runs only after a successful Begin, so a failed attempt leaves the thread's identity
    // untouched.
    if (active_) RevertToSelf();
  }
  bool Begin(HANDLE token) { return active_ = ImpersonateLoggedOnUser(token) != FALSE; }

 private:
  bool active_ = false;
};

}  // namespace

u32 WindowsImpersonatorAgent_GetActiveLogonUser(std::vector<u32>& sessions) try {
  sessions.clear();
  LogonSessionSource& source = CurrentLogonSessionSource();

  std::vector<TerminalSession> terminalSessions;
  TerminalSessionStep failedStep = TerminalSessionStep::kOpenServer;
  if (u32 error = source.EnumerateTerminalSessions(terminalSessions, failedStep)) {
    return LogFailure(kGetActiveLogonUser,
                      failedStep == TerminalSessionStep::kOpenServer ? "WTSOpenServer"
                                                                     : "WTSEnumerateSessions",
                      error);
  }
  std::map<u32, u32> candidateState;  // session id -> connect state
  for (const TerminalSession& session : terminalSessions)
    if (IsCandidateState(session.state)) candidateState[session.id] = session.state;

  std::vector<u64> logonIds;
  if (u32 error = source.EnumerateLogonSessions(logonIds))
    return LogFailure(kGetActiveLogonUser, "LsaEnumerateLogonSessions", error);

  for (int pass = 1; pass <= 2; ++pass) {
    for (u64 logonId : logonIds) {
      LogonSessionData data;
      if (u32 error = source.GetLogonSessionData(logonId, data))
        return LogFailure(kGetActiveLogonUser, "LsaGetLogonSessionData", error);
      auto candidate = candidateState.find(data.session);
      bool counts = candidate != candidateState.end() &&
                    (data.logonType == kLogonInteractive || data.logonType == kLogonRemoteInteractive) &&
                    (pass == 2 || !data.logonServer.empty());
      if (counts && std::find(sessions.begin(), sessions.end(), data.session) == sessions.end())
        sessions.push_back(data.session);
      std::stable_sort(sessions.begin(), sessions.end(), [&](u32 a, u32 b) {
        return candidateState.at(a) < candidateState.at(b);
      });
    }
    if (!sessions.empty()) break;
    if (pass == 1) {
      ZEL_LOG(kLogDebug,
              "WindowsImpersonatorAgent_GetActiveLogonUser: Logon server is empty for all "
              "sessions, retry with skipping checking it.");
    }
  }
  return 0;
} catch (...) {
  LogCaughtException("WindowsImpersonatorAgent_GetActiveLogonUser");
  return ERROR_NOT_ENOUGH_MEMORY;
}

i64 WindowsImpersonatorAgent_RunAsLogonUser(const std::wstring& executable,
                                            const std::vector<std::wstring>& arguments) try {
  std::vector<u32> sessions;
  WindowsImpersonatorAgent_GetActiveLogonUser(sessions);
  for (u32 session : sessions) {
    i64 pid = WindowsImpersonatorAgent_RunAsUser(session, executable, arguments);
    if (pid != 0) return pid;
  }
  return 0;
} catch (...) {
  LogCaughtException("WindowsImpersonatorAgent_RunAsLogonUser");
  return 0;
}

i64 WindowsImpersonatorAgent_RunAsUser(u32 sessionId, const std::wstring& executable,
                                       const std::vector<std::wstring>& arguments) try {
  ScopedKernelHandle userToken;
  if (u32 error = CurrentLogonSessionSource().QueryUserToken(sessionId, userToken)) {
    LogFailure(kRunAsUser, "WTSQueryUserToken", error);
    return 0;
  }

  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  ScopedKernelHandle primary;
  BOOL duplicated = DuplicateTokenEx(userToken.Get(), TOKEN_ALL_ACCESS, &attributes, SecurityIdentification,
                                     TokenPrimary, primary.Receive());
  DWORD error = duplicated ? 0 : GetLastError();
  userToken.Reset();
  if (!duplicated) {
    LogFailure(kRunAsUser, "DuplicateTokenEx", error);
    return 0;
  }

  ImpersonationScope impersonation;
  if (!impersonation.Begin(primary.Get())) {
    LogLastWindowsError(kRunAsUser, "ImpersonateLoggedOnUser");
    return 0;
  }
  return WindowsImpersonatorAgent_RunAsUserInternal(primary.Get(), executable, arguments);
} catch (...) {
  LogCaughtException("WindowsImpersonatorAgent_RunAsUser");
  return 0;
}

i64 WindowsImpersonatorAgent_RunAsUserInternal(HANDLE userToken, const std::wstring& executable,
                                               const std::vector<std::wstring>& arguments) try {
  std::vector<std::wstring> items;
  items.reserve(arguments.size() + 1);
  items.push_back(executable);
  items.insert(items.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = BuildCommandLine(items);

  ScopedEnvironmentBlock environment;
  if (!CreateEnvironmentBlock(environment.Receive(), userToken, FALSE)) {
    LogLastWindowsError(kRunAsUserInternal, "CreateEnvironmentBlock");
    return 0;
  }

  SECURITY_ATTRIBUTES processAttributes = {};
  processAttributes.nLength = sizeof(processAttributes);
  SECURITY_ATTRIBUTES threadAttributes = processAttributes;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  BOOL created = CreateProcessAsUserW(userToken, nullptr, &commandLine[0], &processAttributes, &threadAttributes,
                                      FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS,
                                      environment.Get(), nullptr, &startup, &info);
  DWORD error = created ? 0 : GetLastError();
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  if (!created) {
    // The report line, then the command line that failed.
    ZEL_LOG(kLogError, "%s\r\n%s",
            FormatWindowsError(kRunAsUserInternal, "CreateProcessAsUser", error).c_str(),
            WStringToUtf8(commandLine).c_str());
    return 0;
  }
  return static_cast<i64>(info.dwProcessId);
} catch (...) {
  LogCaughtException("WindowsImpersonatorAgent_RunAsUserInternal");
  return 0;
}

}  // namespace zel
