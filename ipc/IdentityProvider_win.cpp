#include <windows.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <vector>

#include "foundation/ScopedHandle.h"
#include "ipc/PipeName.h"

namespace zel::ipc {

namespace {

// The token's user, read size first, then data.
bool ReadTokenUser(HANDLE token, std::vector<BYTE>& buffer) {
  DWORD size = 0;
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  buffer.assign(size, 0);
  return GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size) != 0;
}

bool SidToString(PSID sid, std::string& out) {
  ScopedLocalMemory text;
  char* raw = nullptr;
  if (!ConvertSidToStringSidA(sid, &raw)) return false;
  text.Reset(raw);
  out = raw;
  return true;
}

bool TokenUserSidString(HANDLE token, std::string& sid) {
  std::vector<BYTE> buffer;
  if (!ReadTokenUser(token, buffer)) return false;
  return SidToString(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
}

bool SessionString(u32 session, WTS_INFO_CLASS what, std::wstring& out) {
  wchar_t* text = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes)) {
    return false;
  }
  out = text ? text : L"";
  if (text) WTSFreeMemory(text);
  return true;
}

class RealIdentityProvider : public IdentityProvider {
 public:
  bool ProcessUserSid(std::string& sid) override {
    ScopedKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
    return TokenUserSidString(token.Get(), sid);
  }

  bool ProcessUserIsServiceAccount() override {
    ScopedKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
    std::vector<BYTE> buffer;
    if (!ReadTokenUser(token.Get(), buffer)) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinLocalServiceSid) ||
           IsWellKnownSid(sid, WinNetworkServiceSid);
  }

  bool ActiveConsoleSession(u32& session) override {
    DWORD id = WTSGetActiveConsoleSessionId();
    if (id == 0xFFFFFFFF) return false;
    session = id;
    return true;
  }

  bool SessionTokenUserSid(u32 session, std::string& sid) override {
    ScopedKernelHandle token;
    if (!WTSQueryUserToken(session, token.Receive())) return false;
    return TokenUserSidString(token.Get(), sid);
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
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return false;
    std::vector<BYTE> sidBuffer(sidSize, 0);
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
