/*
 * Works out the per-user name of a channel's pipe. ChoosePipeSid picks a SID, by default the
 * process user's, and BuildPipeName appends it to the channel name. Every account lookup goes
 * through the IdentityProvider passed in, so these functions keep no state of their own.
 */
#include "ipc/PipeName.h"

namespace zel::ipc {

bool IsServiceAccountProcess(IdentityProvider& identity) {
  return identity.ProcessUserIsServiceAccount();
}

bool GetProcessUserSidString(IdentityProvider& identity, std::string& sid) {
  sid.clear();
  std::string found;
  if (!identity.ProcessUserSid(found) || found.empty()) return false;
  sid = found;
  return true;
}

bool GetAccountSidString(IdentityProvider& identity, const std::wstring& domain,
                         const std::wstring& user, std::string& sid) {
  sid.clear();
  std::wstring account = domain.empty() ? user : domain + L"\\" + user;
  std::string found;
  if (!identity.AccountNameToSid(account, found) || found.empty()) return false;
  sid = found;
  return true;
}

bool GetConsoleUserSid(IdentityProvider& identity, std::string& sid) {
  sid.clear();
  u32 session = 0;
  if (!identity.ActiveConsoleSession(session)) return false;
  std::string found;
  // The session's token is asked first; when it yields no SID, the session's user name is resolved
  // to one instead.
  if (identity.SessionTokenUserSid(session, found) && !found.empty()) {
    sid = found;
    return true;
  }
  std::wstring user;
  if (!identity.SessionUserName(session, user) || user.empty()) return false;
  std::wstring domain;
  // A missing domain is not fatal: the bare user name is looked up.
  if (!identity.SessionDomainName(session, domain)) domain.clear();
  return GetAccountSidString(identity, domain, user, sid);
}

std::string ChoosePipeSid(IdentityProvider& identity, i32 role) {
  std::string sid;
  if (role == 1 && IsServiceAccountProcess(identity) && GetConsoleUserSid(identity, sid)) {
    return sid;
  }
  // Also reached when no console user was found. The result needs no check, since a failed lookup
  // leaves sid empty.
  GetProcessUserSidString(identity, sid);
  return sid;
}

std::string BuildPipeName(const std::string& channelName, const std::string& sid) {
  // Channel "abc" with SID S-1-5-18 gives \\.\pipe\tolv_abc_S-1-5-18.
  std::string name = "\\\\.\\pipe\\tolv_" + channelName;
  if (!sid.empty()) name += "_" + sid;
  return name;
}

bool IsValidChannelName(const std::string& name) {
  if (name.empty() || name.size() > kMaxChannelNameLength) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zel::ipc
