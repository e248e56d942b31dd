#pragma once

#include <string>
#include <vector>

#include "foundation/Types.h"
#include "foundation/WinTypes.h"

namespace zel {

// The user of an access token (its TOKEN_USER), read size first, then data. Logs nothing: on
// false, FailedApi names the call that failed and GetLastError holds its code, so that each
// caller reports it its own way (or not at all).
class TokenUser {
 public:
  bool Read(HANDLE token);
  // The user of that process's primary token (never a thread's impersonation token).
  bool ReadProcess(HANDLE process);

  // Null until a read succeeded; owned by this object.
  PSID Sid() const;
  // The SID's standard text form ("S-1-5-18").
  bool SidString(std::string& text);
  const char* FailedApi() const { return failedApi_; }

 private:
  std::vector<unsigned char> buffer_;
  const char* failedApi_ = nullptr;
};

// The SID's standard text form (ConvertSidToStringSidA); false when it cannot be converted.
bool SidToString(PSID sid, std::string& text);

// The service accounts, by well-known SID. The library's one definition: each caller names the
// set it is specified with.
enum ServiceAccount : u32 {
  kLocalSystemAccount = 1,     // S-1-5-18
  kLocalServiceAccount = 2,    // S-1-5-19
  kNetworkServiceAccount = 4,  // S-1-5-20
};
// Where a host in a service account starts the client service in the user's session, and keeps
// its data machine-wide.
constexpr u32 kHostServiceAccounts = kLocalSystemAccount | kLocalServiceAccount;
// Where a pipe client looks for the console user's pipe.
constexpr u32 kPipeClientServiceAccounts = kHostServiceAccounts | kNetworkServiceAccount;

bool IsServiceAccountSid(PSID sid, u32 accounts);

}  // namespace zel
