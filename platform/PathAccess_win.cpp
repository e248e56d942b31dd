#include "platform/PathAccess.h"

#include <atomic>
#include <vector>

#include "foundation/SeamSlot.h"
#include "foundation/TokenUser.h"
#include "foundation/WindowsError.h"

namespace zel {
namespace {

constexpr u32 kNoValue = 0xFFFFFFFF;
// Values up to this one are file attributes and larger ones are access masks, so a mask that uses
// only the low 16 bits cannot be passed to SetPathAccess.
constexpr u32 kLargestAttributeValue = 0xFFFF;
constexpr u32 kKindMask = 15;

DWORD PlatformGetFileDacl(const wchar_t* path, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  return GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               dacl, nullptr, descriptor);
}

DWORD PlatformSetEntriesInAcl(ULONG count, EXPLICIT_ACCESSW* entries, PACL oldAcl,
                              PACL* newAcl) {
  return SetEntriesInAclW(count, entries, oldAcl, newAcl);
}

DWORD PlatformSetFileDacl(const wchar_t* path, PACL dacl) {
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
}

PathSecurityApi CurrentApi() {
  // Each replaceable call is named here; a new member of PathSecurityApi has to be added to both
  // lists.
  static const PathSecurityApi real = {&PlatformGetFileDacl, &PlatformSetEntriesInAcl,
                                       &PlatformSetFileDacl};
  return InstalledOrReal(real, &PathSecurityApi::getFileDacl, &PathSecurityApi::setEntriesInAcl,
                         &PathSecurityApi::setFileDacl);
}

ScopedAllocatedSid AllocateSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a0,
                               DWORD a1 = 0) {
  ScopedAllocatedSid sid;
  if (!AllocateAndInitializeSid(&authority, count, a0, a1, 0, 0, 0, 0, 0, 0, sid.Receive())) {
    LogLastWindowsError("GetWellKnownSid", "AllocateAndInitializeSid");
    return ScopedAllocatedSid();
  }
  return sid;
}

// The process token's user, re-allocated so that every SID of GetWellKnownSid is freed the
// same way (FreeSid).
ScopedAllocatedSid ProcessUserSid() {
  TokenUser token;
  if (!token.ReadProcess(GetCurrentProcess())) {
    LogLastWindowsError("GetWellKnownSid", token.FailedApi());
    return {};
  }
  PSID user = token.Sid();
  if (!user || !IsValidSid(user)) return {};
  BYTE count = *GetSidSubAuthorityCount(user);
  // AllocateAndInitializeSid takes at most eight sub-authorities.
  if (count > 8) return {};
  DWORD parts[8] = {};
  for (BYTE i = 0; i < count; ++i) parts[i] = *GetSidSubAuthority(user, i);
  ScopedAllocatedSid copy;
  if (!AllocateAndInitializeSid(GetSidIdentifierAuthority(user), count, parts[0], parts[1],
                                parts[2], parts[3], parts[4], parts[5], parts[6], parts[7],
                                copy.Receive())) {
    LogLastWindowsError("GetWellKnownSid", "AllocateAndInitializeSid");
    return {};
  }
  return copy;
}

}  // namespace

PathSecurityApi SetPathSecurityApiForTesting(PathSecurityApi api) {
  return SeamSlotOf<PathSecurityApi>().Exchange(api);
}

ScopedAllocatedSid GetWellKnownSid(u32 kind) {
  switch (kind) {
    case kAccessEveryone:
      return AllocateSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
    case kAccessLocal:
      return AllocateSid(SECURITY_LOCAL_SID_AUTHORITY, 1, SECURITY_LOCAL_RID);
    case kAccessProcessUser:
      return ProcessUserSid();
    case kAccessAuthenticatedUsers:
      return AllocateSid(SECURITY_NT_AUTHORITY, 1, SECURITY_AUTHENTICATED_USER_RID);
    case kAccessBuiltinUsers:
      return AllocateSid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                         DOMAIN_ALIAS_RID_USERS);
    default:
      return {};
  }
}

int GetAuthenticatedUsersAccess(const FilePath& path) {
  if (path.IsEmpty()) return -1;
  const PathSecurityApi api = CurrentApi();
  PACL dacl = nullptr;
  ScopedLocalMemory descriptor;
  DWORD error = api.getFileDacl(path.CStr(), &dacl,
                                       reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Receive()));
  if (error != ERROR_SUCCESS) {
    // A path that is not there has no access to read.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      LogWindowsError("GetAuthenticatedUsersAccess", "GetNamedSecurityInfoW", error);
    }
    return -1;
  }
  if (!dacl) return -1;  // no access list: no entry for anyone
  ScopedAllocatedSid users = GetWellKnownSid(kAccessAuthenticatedUsers);
  if (!users) return -1;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || !ace) {
      LogLastWindowsError("GetAuthenticatedUsersAccess", "GetAce");
      continue;
    }
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), users.Get())) {
      return static_cast<int>(allowed->Mask);
    }
  }
  return -1;
}

bool SetPathAccess(const FilePath& path, u32 value, u32 flags) {
  if (value == kNoValue || path.IsEmpty()) return false;
  if (value <= kLargestAttributeValue) {
    if (SetFileAttributesW(path.CStr(), value)) return true;
    LogLastWindowsError("SetPathAccess", "SetFileAttributesW");
    return false;
  }

  const PathSecurityApi api = CurrentApi();
  PACL oldAcl = nullptr;
  ScopedLocalMemory descriptor;
  DWORD error = api.getFileDacl(path.CStr(), &oldAcl,
                                       reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Receive()));
  if (error != ERROR_SUCCESS) {
    LogWindowsError("SetPathAccess", "GetNamedSecurityInfoW", error);
    SetLastError(error);
    return false;
  }
  ScopedAllocatedSid sid = GetWellKnownSid(flags & kKindMask);
  if (!sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  EXPLICIT_ACCESSW entry = {};
  entry.grfAccessPermissions = value;
  entry.grfAccessMode = (flags & kAccessRevoke) ? REVOKE_ACCESS : GRANT_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(sid.Get());
  PACL merged = nullptr;
  error = api.setEntriesInAcl(1, &entry, oldAcl, &merged);
  ScopedLocalMemory mergedOwner(merged);
  if (error != ERROR_SUCCESS) {
    LogWindowsError("SetPathAccess", "SetEntriesInAclW", error);
    SetLastError(error);
    return false;
  }
  error = api.setFileDacl(path.CStr(), merged);
  if (error != ERROR_SUCCESS) {
    LogWindowsError("SetPathAccess", "SetNamedSecurityInfoW", error);
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace zel
