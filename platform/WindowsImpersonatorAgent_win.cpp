#include "platform/WindowsImpersonatorAgent.h"

#include <windows.h>

#include <userenv.h>

#include <algorithm>
#include <map>

#include "foundation/Logger.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "platform/CommandLine.h"

namespace zel {
namespace {

constexpr u32 kLogonInteractive = 2;
constexpr u32 kLogonRemoteInteractive = 10;

bool IsCandidateState(u32 state) {
  return state == 0 /*WTSActive*/ || state == 1 /*WTSConnected*/ || state == 4 /*WTSDisconnected*/;
}

// format holds one %s for the error text; the text is made only when the line is written.
u32 LogFailure(const char* format, u32 error) {
  Logger* logger = Logger::GetInstance();
  if (logger->IsEnabled(kLogError)) logger->Log(kLogError, format, GetWindowsErrorText(error).c_str());
  return error;
}

struct EnvironmentBlockTraits {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type p) { return p != nullptr; }
  static void Close(Type p) { DestroyEnvironmentBlock(p); }
};

// Ends the impersonation on every way out of the scope, on the thread that started it.
class ImpersonationScope {
 public:
  ImpersonationScope() = default;
  ImpersonationScope(const ImpersonationScope&) = delete;
  ImpersonationScope& operator=(const ImpersonationScope&) = delete;
  ~ImpersonationScope() {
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
    return LogFailure(failedStep == TerminalSessionStep::kOpenServer
                          ? "WindowsImpersonatorAgent_GetActiveLogonUser: WTSOpenServer failed %s"
                          : "WindowsImpersonatorAgent_GetActiveLogonUser: WTSEnumerateSessions failed %s",
                      error);
  }
  std::map<u32, u32> candidateState;  // session id -> connect state
  for (const TerminalSession& session : terminalSessions)
    if (IsCandidateState(session.state)) candidateState[session.id] = session.state;

  std::vector<u64> logonIds;
  if (u32 error = source.EnumerateLogonSessions(logonIds))
    return LogFailure("WindowsImpersonatorAgent_GetActiveLogonUser: LsaEnumerateLogonSessions failed %s", error);

  for (int pass = 1; pass <= 2; ++pass) {
    for (u64 logonId : logonIds) {
      LogonSessionData data;
      if (u32 error = source.GetLogonSessionData(logonId, data))
        return LogFailure("WindowsImpersonatorAgent_GetActiveLogonUser: LsaGetLogonSessionData failed %s", error);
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
    if (pass == 1)
      Logger::GetInstance()->Log(kLogDebug,
                                 "WindowsImpersonatorAgent_GetActiveLogonUser: Logon server is empty for all "
                                 "sessions, retry with skipping checking it.");
  }
  return 0;
} catch (...) {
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
  return 0;
}

i64 WindowsImpersonatorAgent_RunAsUser(u32 sessionId, const std::wstring& executable,
                                       const std::vector<std::wstring>& arguments) try {
  ScopedKernelHandle userToken;
  if (u32 error = CurrentLogonSessionSource().QueryUserToken(sessionId, userToken)) {
    LogFailure("WindowsImpersonatorAgent_RunAsUser: WTSQueryUserToken failed %s", error);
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
    LogFailure("WindowsImpersonatorAgent_RunAsUser: DuplicateTokenEx failed %s", error);
    return 0;
  }

  ImpersonationScope impersonation;
  if (!impersonation.Begin(primary.Get())) {
    LogFailure("WindowsImpersonatorAgent_RunAsUser: ImpersonateLoggedOnUser failed %s", GetLastError());
    return 0;
  }
  return WindowsImpersonatorAgent_RunAsUserInternal(primary.Get(), executable, arguments);
} catch (...) {
  return 0;
}

i64 WindowsImpersonatorAgent_RunAsUserInternal(HANDLE userToken, const std::wstring& executable,
                                               const std::vector<std::wstring>& arguments) try {
  std::vector<std::wstring> items;
  items.reserve(arguments.size() + 1);
  items.push_back(executable);
  items.insert(items.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = BuildCommandLine(items);

  ScopedResource<EnvironmentBlockTraits> environment;
  if (!CreateEnvironmentBlock(environment.Receive(), userToken, FALSE)) {
    LogFailure("WindowsImpersonatorAgent_RunAsUserInternal: CreateEnvironmentBlock failed %s", GetLastError());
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
    Logger* logger = Logger::GetInstance();
    if (logger->IsEnabled(kLogError))
      logger->Log(kLogError, "WindowsImpersonatorAgent_RunAsUserInternal: CreateProcessAsUser failed %s\r\n%s",
                  GetWindowsErrorText(error).c_str(), WStringToUtf8(commandLine).c_str());
    return 0;
  }
  return static_cast<i64>(info.dwProcessId);
} catch (...) {
  return 0;
}

}  // namespace zel
