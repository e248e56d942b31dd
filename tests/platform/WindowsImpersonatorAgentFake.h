#pragma once

#include <windows.h>

#include <map>
#include <vector>

#include "platform/WindowsImpersonatorAgent.h"
#include "tests/support/ScopedSeam.h"

namespace zel::test {

// Sessions, logon sessions and tokens as a test lays them out; records the token requests.
class FakeLogonSessionSource final : public LogonSessionSource {
 public:
  std::vector<TerminalSession> terminalSessions;
  u32 terminalError = 0;
  TerminalSessionStep terminalFailedStep = TerminalSessionStep::kOpenServer;
  std::vector<std::pair<u64, LogonSessionData>> logonSessions;
  u32 logonEnumerateError = 0;
  std::map<u64, u32> logonDataErrors;
  // Sessions whose token request yields the process's own token (Wine has no other user).
  std::vector<u32> sessionsWithToken;
  std::vector<u32> tokenRequests;
  int logonDataCalls = 0;

  u32 EnumerateTerminalSessions(std::vector<TerminalSession>& sessions, TerminalSessionStep& failedStep) override {
    sessions = terminalSessions;
    failedStep = terminalFailedStep;
    return terminalError;
  }
  u32 EnumerateLogonSessions(std::vector<u64>& logonIds) override {
    logonIds.clear();
    for (const auto& entry : logonSessions) logonIds.push_back(entry.first);
    return logonEnumerateError;
  }
  u32 GetLogonSessionData(u64 logonId, LogonSessionData& data) override {
    ++logonDataCalls;
    auto error = logonDataErrors.find(logonId);
    if (error != logonDataErrors.end()) return error->second;
    for (const auto& entry : logonSessions)
      if (entry.first == logonId) data = entry.second;
    return 0;
  }
  u32 QueryUserToken(u32 sessionId, ScopedKernelHandle& token) override {
    tokenRequests.push_back(sessionId);
    for (u32 id : sessionsWithToken) {
      if (id != sessionId) continue;
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.Receive())) return GetLastError();
      return 0;
    }
    return ERROR_NO_TOKEN;
  }
};

// Installs the fake for one scope, then puts back what was there.
class ScopedFakeLogonSessionSource {
 public:
  explicit ScopedFakeLogonSessionSource(FakeLogonSessionSource& fake)
      : seam_(&SetLogonSessionSourceForTesting, &fake) {}

 private:
  ScopedSeam<LogonSessionSource*> seam_;
};

}  // namespace zel::test
