/*
 * Answers the identity questions from Windows itself: the process token, the terminal services
 * sessions and the account database. The methods share no state, so each call asks the system
 * afresh, and a failure at any step comes back as false.
 */
#include "ipc/IdentityProvider.h"

#include <windows.h>

#include <wtsapi32.h>

#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/TokenUser.h"

namespace zel::ipc {

namespace {

bool SessionString(u32 session, WTS_INFO_CLASS what, std::wstring& out) {
  wchar_t* text = nullptr;
  DWORD bytes = 0;
  BOOL ok = WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes);
  // Takes the buffer before the result is checked, so both returns below leave its release to the
  // owner.
  ScopedWtsMemory owner(text);
  if (!ok) return false;
  out = text ? text : L"";
  return true;
}

class RealIdentityProvider : public IdentityProvider {
 public:
  bool ProcessUserSid(std::string& sid) override {
    TokenUser user;
    return user.ReadProcess(GetCurrentProcess()) && user.SidString(sid);
  }

  bool ProcessUserIsServiceAccount() override {
    TokenUser user;
    return user.ReadProcess(GetCurrentProcess()) &&
           IsServiceAccountSid(user.Sid(), kPipeClientServiceAccounts);
  }

  bool ActiveConsoleSession(u32& session) override {
    DWORD id = WTSGetActiveConsoleSessionId();
    if (id == 0xFFFFFFFF) return false;
    session = id;
    return true;
  }

  bool SessionTokenUserSid(u32 session, std::string& sid) override {
    ScopedKernelHandle token;
    // Windows grants this only to a caller running as LocalSystem with the SE_TCB_NAME privilege;
    // for others it fails and the answer is false.
    if (!WTSQueryUserToken(session, token.Receive())) return false;
    TokenUser user;
    return user.Read(token.Get()) && user.SidString(sid);
  }

  bool SessionUserName(u32 session, std::wstring& user) override {
    return SessionString(session, WTSUserName, user);
  }

  bool SessionDomainName(u32 session, std::wstring& domain) override {
    return SessionString(session, WTSDomainName, domain);
  }

  bool AccountNameToSid(const std::wstring& account, std::string& sid) override {
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    // Called without buffers only to learn the sizes, so its failure is expected and not checked;
    // a SID size still at 0 means the name was not resolved.
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return false;
    std::vector<BYTE> sidBuffer(sidSize, 0);
    // The extra element keeps the buffer non-empty even for a domain size of 0.
    std::vector<wchar_t> domainBuffer(domainSize + 1, 0);
    if (!LookupAccountNameW(nullptr, account.c_str(), sidBuffer.data(), &sidSize,
                            domainBuffer.data(), &domainSize, &use)) {
      return false;
    }
    return SidToString(sidBuffer.data(), sid);
  }
};

}  // namespace

std::shared_ptr<IdentityProvider> MakeRealIdentityProvider() {
  return std::make_shared<RealIdentityProvider>();
}

}  // namespace zel::ipc
