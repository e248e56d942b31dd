#include "platform/WindowsImpersonatorAgent.h"

#include <windows.h>

#include <userenv.h>

#include <algorithm>
#include <map>

#include "foundation/SystemHelpers.h"
#include "platform/CommandLine.h"

namespace zel {
namespace {

constexpr u32 kLogonInteractive = 2;
constexpr u32 kLogonRemoteInteractive = 10;

bool IsCandidateState(u32 state) {
  return state == 0 /*WTSActive*/ || state == 1 /*WTSConnected*/ || state == 4 /*WTSDisconnected*/;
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

u32 WindowsImpersonatorAgent_GetActiveLogonUser(std::vector<u32>& sessions) {
  LogonSessionSource& source = CurrentLogonSessionSource();

  std::vector<TerminalSession> terminalSessions;
  TerminalSessionStep failedStep = TerminalSessionStep::kOpenServer;
  if (u32 error = source.EnumerateTerminalSessions(terminalSessions, failedStep)) {
    (void)failedStep;
    return error;
  }
  std::map<u32, u32> candidateState;  // session id -> connect state
  for (const TerminalSession& session : terminalSessions)
    if (IsCandidateState(session.state)) candidateState[session.id] = session.state;

  std::vector<u64> logonIds;
  if (u32 error = source.EnumerateLogonSessions(logonIds)) return error;

  for (int pass = 1; pass <= 2; ++pass) {
    for (u64 logonId : logonIds) {
      LogonSessionData data;
      if (u32 error = source.GetLogonSessionData(logonId, data)) return error;
      auto candidate = candidateState.find(data.session);
      bool counts = candidate != candidateState.end() &&
                    (data.logonType == kLogonInteractive || data.logonType == kLogonRemoteInteractive) &&
                    (pass == 2 || !data.logonServer.empty());
      if (counts && std::find(sessions.begin(), sessions.end(), data.session) == sessions.end())
        sessions.push_back(data.session);
      std::stable_sort(sessions.begin(), sessions.end(), [&](u32 a, u32 b) {
        return candidateState[a] < candidateState[b];
      });
    }
    if (!sessions.empty()) break;
  }
  return 0;
}

i64 WindowsImpersonatorAgent_RunAsLogonUser(const std::wstring& executable,
                                            const std::vector<std::wstring>& arguments) {
  std::vector<u32> sessions;
  WindowsImpersonatorAgent_GetActiveLogonUser(sessions);
  for (u32 session : sessions) {
    i64 pid = WindowsImpersonatorAgent_RunAsUser(session, executable, arguments);
    if (pid != 0) return pid;
  }
  return 0;
}

i64 WindowsImpersonatorAgent_RunAsUser(u32 sessionId, const std::wstring& executable,
                                       const std::vector<std::wstring>& arguments) {
  ScopedKernelHandle userToken;
  if (CurrentLogonSessionSource().QueryUserToken(sessionId, userToken) != 0) return 0;

  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  ScopedKernelHandle primary;
  BOOL duplicated = DuplicateTokenEx(userToken.Get(), TOKEN_ALL_ACCESS, &attributes, SecurityIdentification,
                                     TokenPrimary, primary.Receive());
  userToken.Reset();
  if (!duplicated) return 0;

  ImpersonationScope impersonation;
  if (!impersonation.Begin(primary.Get())) return 0;
  return WindowsImpersonatorAgent_RunAsUserInternal(primary.Get(), executable, arguments);
}

i64 WindowsImpersonatorAgent_RunAsUserInternal(HANDLE userToken, const std::wstring& executable,
                                               const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> items;
  items.reserve(arguments.size() + 1);
  items.push_back(executable);
  items.insert(items.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = BuildCommandLine(items);

  ScopedResource<EnvironmentBlockTraits> environment;
  if (!CreateEnvironmentBlock(environment.Receive(), userToken, FALSE)) return 0;

  SECURITY_ATTRIBUTES processAttributes = {};
  processAttributes.nLength = sizeof(processAttributes);
  SECURITY_ATTRIBUTES threadAttributes = processAttributes;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  BOOL created = CreateProcessAsUserW(userToken, nullptr, &commandLine[0], &processAttributes, &threadAttributes,
                                      FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS,
                                      environment.Get(), nullptr, &startup, &info);
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  if (!created) return 0;
  return static_cast<i64>(info.dwProcessId);
}

}  // namespace zel
