#include <windows.h>

#include <aclapi.h>

#include "core/siblings/LibraryPathConfig.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SeamSlot.h"
#include "foundation/WindowsError.h"

namespace zel {

namespace {

constexpr const char* kWhere = "LibraryPathConfig::IsWritableOnlyByAdministrators";

// Rights that let an account change the file's content or its protection. DELETE is left out:
// a file put in place after a delete belongs to whoever put it there, which the owner shows.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL;

bool IsTrustedInstaller(PSID sid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ScopedAllocatedSid installer;
  // NT SERVICE\TrustedInstaller, which owns what Windows Setup writes.
  if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, 956008885u, 3418522649u, 1831038044u,
                                1853292631u, 2271478464u, 0, 0, installer.Receive())) {
    LogLastWindowsError(kWhere, "AllocateAndInitializeSid");
    return false;
  }
  return EqualSid(sid, installer.Get()) != FALSE;
}

bool IsAdministrativeSid(PSID sid) {
  return IsValidSid(sid) && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                             IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsTrustedInstaller(sid));
}

}  // namespace

bool LibraryPathConfig::ReadFileSecurity(const FilePath& path, std::vector<u8>& descriptor) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  DWORD error = GetNamedSecurityInfoW(path.CStr(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, nullptr, nullptr, &raw);
  ScopedLocalMemory owned(raw);
  if (error != ERROR_SUCCESS) {
    LogWindowsError("LibraryPathConfig::ReadFileSecurity", "GetNamedSecurityInfoW", error);
    return false;
  }
  // The descriptor comes self-relative: one block that can be copied as it is.
  const u8* bytes = static_cast<const u8*>(raw);
  descriptor.assign(bytes, bytes + GetSecurityDescriptorLength(raw));
  return true;
}

FileSecurityApi SetFileSecurityApiForTesting(FileSecurityApi api) { return SeamSlotOf<FileSecurityApi>().Exchange(api); }

bool LibraryPathConfig::IsWritableOnlyByAdministrators(const FilePath& path) {
  const FileSecurityApi api = SeamSlotOf<FileSecurityApi>().Get();
  std::vector<u8> descriptor;
  const bool read = api.readFileSecurity ? api.readFileSecurity(path, descriptor) : ReadFileSecurity(path, descriptor);
  return read && IsDescriptorWritableOnlyByAdministrators(descriptor);
}

bool LibraryPathConfig::IsDescriptorWritableOnlyByAdministrators(const std::vector<u8>& bytes) {
  if (bytes.size() < SECURITY_DESCRIPTOR_MIN_LENGTH) return false;
  auto descriptor = const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(bytes.data()));
  if (!IsValidSecurityDescriptor(descriptor)) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner || !IsAdministrativeSid(owner)) {
    return false;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // No access list at all grants everything to everyone.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) return false;
  ACL_SIZE_INFORMATION size = {};
  if (!GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation)) return false;
  for (DWORD index = 0; index < size.AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE) {
      continue;  // a denial can only take rights away
    }
    // Any other kind of grant is not read here, so it is not taken on trust.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangingRights) && !IsAdministrativeSid(sid)) return false;
  }
  return true;
}

}  // namespace zel
