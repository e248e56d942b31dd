#pragma once

#include <memory>
#include <string>

#include "foundation/Types.h"

namespace zel::ipc {

// Where the pipe name's SID comes from. The real provider asks the process token, the terminal
// services and the account database; tests hand in a fake so every branch of the choice runs.
class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  // The SID string of this process's token user.
  virtual bool ProcessUserSid(std::string& sid) = 0;
  // Whether this process's token user is LocalSystem, LocalService or NetworkService.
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

// The provider in use: the real one unless a test installed another (null restores it).
std::shared_ptr<IdentityProvider> CurrentIdentityProvider();
void SetIdentityProviderForTesting(std::shared_ptr<IdentityProvider> provider);
std::shared_ptr<IdentityProvider> MakeRealIdentityProvider();

// The four SID functions; each empties its output and writes it only on success.
bool IsServiceAccountProcess(IdentityProvider& identity);
bool GetProcessUserSidString(IdentityProvider& identity, std::string& sid);
bool GetConsoleUserSid(IdentityProvider& identity, std::string& sid);
bool GetAccountSidString(IdentityProvider& identity, const std::wstring& domain,
                         const std::wstring& user, std::string& sid);

// The SID a channel of that role puts in its pipe name: the process user's, except a client in
// a service account, which uses the console user's when there is one. Empty when none is found.
std::string ChoosePipeSid(IdentityProvider& identity, i32 role);

// "\\.\pipe\tolv_" + channel name, then "_" + SID when there is one.
std::string BuildPipeName(const std::string& channelName, const std::string& sid);

// The channel name goes into the pipe name and the lock file path: only [A-Za-z0-9_], not
// empty, at most kMaxChannelNameLength characters (a pipe name is limited to 256).
constexpr std::size_t kMaxChannelNameLength = 128;
bool IsValidChannelName(const std::string& name);

constexpr char kLocalSystemSid[] = "S-1-5-18";

}  // namespace zel::ipc
