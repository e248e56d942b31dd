#pragma once

#include <windows.h>

#include <aclapi.h>

#include "foundation/ScopedHandle.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// Accounts understood by GetWellKnownSid and the low four bits of SetPathAccess's flags.
enum AccessKind : u32 {
  kAccessEveryone = 0,            // S-1-1-0
  kAccessLocal = 1,               // S-1-2-0
  kAccessProcessUser = 2,         // the user of the process token
  kAccessAuthenticatedUsers = 3,  // S-1-5-11
  kAccessBuiltinUsers = 4,        // S-1-5-32-545
};

// SetPathAccess flags bit: revoke instead of grant.
constexpr u32 kAccessRevoke = 0x100;

// The SID of an account kind; invalid (null) for an unknown kind or when a step fails.
ScopedAllocatedSid GetWellKnownSid(u32 kind);

// The access mask of the first access-allowed entry for Authenticated Users in the path's
// access list; -1 when there is none or the list cannot be read.
int GetAuthenticatedUsersAccess(const FilePath& path);

// value 0xFFFFFFFF: nothing, false. value above 0xFFFF: an access mask granted (or, with
// kAccessRevoke in flags, revoked) for the account kind (flags & 15), inherited by
// sub-folders and files; true when the new access list was written, else false with the
// platform's error as the thread's last error. Any other value: file attributes to set.
bool SetPathAccess(const FilePath& path, u32 value, u32 flags);

// The security calls behind the two operations above, replaceable because not every test
// platform keeps access-list entries. Each returns a Windows error code. Descriptors and
// lists handed out are released with LocalFree, as the platform's are. A null entry is the
// platform's call.
struct PathSecurityApi {
  // GetNamedSecurityInfoW of a file object's DACL.
  DWORD (*getFileDacl)(const wchar_t* path, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor);
  DWORD (*setEntriesInAcl)(ULONG count, EXPLICIT_ACCESSW* entries, PACL oldAcl, PACL* newAcl);
  // SetNamedSecurityInfoW of a file object's DACL.
  DWORD (*setFileDacl)(const wchar_t* path, PACL dacl);
};
// Installs a table and returns the one installed before.
PathSecurityApi SetPathSecurityApiForTesting(PathSecurityApi api);

}  // namespace zel
