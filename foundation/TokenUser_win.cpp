/*
 * Reads the user SID of an access token into a buffer the object owns, and compares or prints such
 * SIDs. Read or ReadProcess must succeed before Sid gives a pointer; a failure empties the buffer,
 * so no SID of an earlier read remains.
 */
#include "foundation/TokenUser.h"

#include <windows.h>

#include <sddl.h>

#include "foundation/ScopedHandle.h"

namespace zel {

bool TokenUser::Read(HANDLE token) {
  buffer_.clear();
  failedApi_ = "GetTokenInformation";
  DWORD size = 0;
  // With no buffer this call is expected to fail and just report the needed size; a size still 0
  // means the query itself failed.
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  buffer_.assign(size, 0);
  if (!GetTokenInformation(token, ::TokenUser, buffer_.data(), size, &size)) {
    // Saved across the clearing, so the caller finds the code of the failed call.
    DWORD error = GetLastError();
    buffer_.clear();
    SetLastError(error);
    return false;
  }
  failedApi_ = nullptr;
  return true;
}

bool TokenUser::ReadProcess(HANDLE process) {
  buffer_.clear();
  ScopedKernelHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.Receive())) {
    failedApi_ = "OpenProcessToken";
    return false;
  }
  return Read(token.Get());
}

PSID TokenUser::Sid() const {
  if (buffer_.empty()) return nullptr;
  // Points into buffer_, so it is valid until the next read or the object's end.
  return reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
}

bool TokenUser::SidString(std::string& text) {
  if (!Sid()) return false;
  if (SidToString(Sid(), text)) return true;
  failedApi_ = "ConvertSidToStringSidA";
  return false;
}

bool SidToString(PSID sid, std::string& text) {
  char* raw = nullptr;
  if (!sid || !ConvertSidToStringSidA(sid, &raw)) return false;
  ScopedLocalMemory owner(raw);
  text = raw;
  return true;
}

bool IsServiceAccountSid(PSID sid, u32 accounts) {
  if (!sid) return false;
  return ((accounts & kLocalSystemAccount) && IsWellKnownSid(sid, WinLocalSystemSid)) ||
         ((accounts & kLocalServiceAccount) && IsWellKnownSid(sid, WinLocalServiceSid)) ||
         ((accounts & kNetworkServiceAccount) && IsWellKnownSid(sid, WinNetworkServiceSid));
}

}  // namespace zel
