#pragma once

#include <memory>
#include <string>

#include "foundation/Types.h"

namespace zel::ipc {

// Where the pipe name's SID comes from. The real provider asks the process token, the terminal
// services and the account database; tests hand in a fake so every branch of the choice runs.
// Nothing here logs: a failure only makes the pipe name fall back.
class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  // The SID string of this process's token user.
  virtual bool ProcessUserSid(std::string& sid) = 0;
  // Whether this process's token user is LocalSystem, LocalService or NetworkService
  // (kPipeClientServiceAccounts of foundation/TokenUser.h).
  virtual bool ProcessUserIsServiceAccount() = 0;
  // The active console session; false when there is none.
  virtual bool ActiveConsoleSession(u32& session) = 0;
  // The SID string of the session's user token (WTSQueryUserToken).
  virtual bool SessionTokenUserSid(u32 session, std::string& sid) = 0;
  // The session's user and domain names; the domain may come back empty.
  virtual bool SessionUserName(u32 session, std::wstring& user) = 0;
  virtual bool SessionDomainName(u32 session, std::wstring& domain) = 0;
  // The SID string of an account ("domain\user" or "user").
  virtual bool AccountNameToSid(const std::wstring& account, std::string& sid) = 0;
};

// The provider in use: the real one unless a test installed another.
std::shared_ptr<IdentityProvider> CurrentIdentityProvider();
// Installs a provider and returns the one installed before; null restores the real one.
std::shared_ptr<IdentityProvider> SetIdentityProviderForTesting(
    std::shared_ptr<IdentityProvider> provider);
std::shared_ptr<IdentityProvider> MakeRealIdentityProvider();

}  // namespace zel::ipc
