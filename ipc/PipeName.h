#pragma once

#include <string>

#include "foundation/Types.h"
#include "ipc/IdentityProvider.h"

namespace zel::ipc {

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
