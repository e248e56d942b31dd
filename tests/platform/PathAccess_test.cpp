/*
 * Covers the account SIDs, the access entries that SetPathAccess writes and
 * GetAuthenticatedUsersAccess reads, and the attribute values that SetPathAccess also takes. The
 * PathAccessTest cases swap the security calls for fakes: a write puts the list into
 * g_fake->stored, and the next read hands it out again, so a grant and a later revoke build on
 * each other without touching a real file. The plain SetPathAccess tests work on real files in a
 * temporary folder.
 */
#include "platform/PathAccess.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::TempDir;

// The text is allocated by Windows and must be freed with LocalFree, which owner does after the
// UTF-8 copy is made. A failed conversion gives a marker that matches no SID, so the comparison
// fails with readable output.
std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "<none>";
  ScopedLocalMemory owner(text);
  return WStringToUtf8(text);
}

TEST(GetWellKnownSid, Table) {
  struct Case {
    u32 kind;
    const char* sid;
  } cases[] = {
      {kAccessEveryone, "S-1-1-0"},
      {kAccessLocal, "S-1-2-0"},
      {kAccessAuthenticatedUsers, "S-1-5-11"},
      {kAccessBuiltinUsers, "S-1-5-32-545"},
  };
  for (const Case& c : cases) {
    ScopedAllocatedSid sid = GetWellKnownSid(c.kind);
    ASSERT_TRUE(sid.IsValid()) << c.kind;
    EXPECT_EQ(SidText(sid.Get()), c.sid);
  }
  // Values outside the known kinds give an invalid object, not some default account.
  EXPECT_FALSE(GetWellKnownSid(5).IsValid());
  EXPECT_FALSE(GetWellKnownSid(0xFFFFFFFF).IsValid());
}

TEST(GetWellKnownSid, ProcessUserIsTheTokenUser) {
  ScopedKernelHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()));
  // TokenUser fills in a TOKEN_USER and, behind it in the same buffer, the SID it points to. The
  // buffer must therefore be larger than the structure and stay alive until EqualSid is done; a
  // SID takes at most 68 bytes.
  BYTE buffer[512];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, buffer, sizeof(buffer), &size));
  ScopedAllocatedSid sid = GetWellKnownSid(kAccessProcessUser);
  ASSERT_TRUE(sid.IsValid());
  EXPECT_TRUE(EqualSid(sid.Get(), reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
}

// A recording stand-in for the security calls: the list that the real SetEntriesInAclW builds
// is kept instead of written, and read back as the file's list.
struct FakeSecurity {
  std::vector<BYTE> stored;  // the file's DACL, empty for an empty list
  std::wstring writtenPath;
  // Any other value makes the next write fail with that code and leaves the stored list as it was.
  DWORD setError = ERROR_SUCCESS;
  int writes = 0;
};
// The seam takes plain function pointers, which carry no state, so the fakes reach the running
// test's data through this pointer. It is null outside PathAccessTest, and the fakes do not check
// it.
FakeSecurity* g_fake = nullptr;

DWORD FakeGetDacl(const wchar_t*, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  // One LocalAlloc block holding the list, released by the caller as the platform's is.
  size_t size = g_fake->stored.empty() ? sizeof(ACL) : g_fake->stored.size();
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  // An empty store is handed out as a valid list with no entries. A null list would mean something
  // else to Windows: full access for everyone.
  if (g_fake->stored.empty()) {
    InitializeAcl(reinterpret_cast<PACL>(block), sizeof(ACL), ACL_REVISION);
  } else {
    std::memcpy(block, g_fake->stored.data(), size);
  }
  *dacl = reinterpret_cast<PACL>(block);
  *descriptor = block;
  return ERROR_SUCCESS;
}

// The count and the path are recorded before the error is looked at, so a refused write still
// counts as an attempt.
DWORD FakeSetDacl(const wchar_t* path, PACL dacl) {
  ++g_fake->writes;
  g_fake->writtenPath = path;
  if (g_fake->setError != ERROR_SUCCESS) return g_fake->setError;
  auto* bytes = reinterpret_cast<BYTE*>(dacl);
  // AclSize covers the header and all entries, and an ACL holds no pointers, so a byte copy is a
  // complete list that outlives the caller's memory.
  g_fake->stored.assign(bytes, bytes + dacl->AclSize);
  return ERROR_SUCCESS;
}

// The merge stays real, so the tests inspect lists that Windows itself built. The wrapper is
// needed because SetEntriesInAclW uses the WINAPI calling convention, which on 32-bit x86 differs
// from that of the other two functions.
DWORD RealSetEntries(ULONG count, EXPLICIT_ACCESSW* entries, PACL oldAcl, PACL* newAcl) {
  return SetEntriesInAclW(count, entries, oldAcl, newAcl);
}

// Each test gets a new object and so starts with an empty list. The seam is installed during
// construction but g_fake is set only in SetUp, so no security call may run through the fakes
// before that.
class PathAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = &fake_; }
  void TearDown() override { g_fake = nullptr; }

  // Points into the vector's own memory: call it only when stored is not empty, and call it again
  // after each write, which may move the bytes.
  PACL Stored() { return reinterpret_cast<PACL>(fake_.stored.data()); }

  FakeSecurity fake_;
  test::ScopedSeam<PathSecurityApi> api_{&SetPathSecurityApiForTesting,
                                         {&FakeGetDacl, &RealSetEntries, &FakeSetDacl}};
};

TEST_F(PathAccessTest, GrantBuildsInheritableAllowEntryForTheKind) {
  ASSERT_TRUE(SetPathAccess(FilePath(L"C:\\ProgramData\\Veridane\\ZELSDK"), DELETE,
                            kAccessAuthenticatedUsers));
  EXPECT_EQ(fake_.writtenPath, L"C:\\ProgramData\\Veridane\\ZELSDK");
  ASSERT_FALSE(fake_.stored.empty());
  ASSERT_EQ(Stored()->AceCount, 1u);
  void* raw = nullptr;
  ASSERT_TRUE(GetAce(Stored(), 0, &raw));
  auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(ace->Mask, static_cast<DWORD>(DELETE));
  // The SID lies inside the entry itself, and SidStart is only its first four bytes, so the
  // address of that field serves as the SID pointer.
  EXPECT_EQ(SidText(&ace->SidStart), "S-1-5-11");
  // Read back as the start-up check does.
  EXPECT_EQ(GetAuthenticatedUsersAccess(FilePath(L"C:\\x")), 0x10000);
}

TEST_F(PathAccessTest, GrantForOtherKindsAndRevoke) {
  ASSERT_TRUE(SetPathAccess(FilePath(L"C:\\x"), GENERIC_READ | GENERIC_EXECUTE, kAccessEveryone));
  // -1 tells a missing entry apart from an access mask.
  EXPECT_EQ(GetAuthenticatedUsersAccess(FilePath(L"C:\\x")), -1) << "no entry for the group yet";
  ASSERT_TRUE(SetPathAccess(FilePath(L"C:\\x"), DELETE, kAccessAuthenticatedUsers));
  EXPECT_EQ(Stored()->AceCount, 2u);
  EXPECT_EQ(GetAuthenticatedUsersAccess(FilePath(L"C:\\x")), 0x10000);
  // The revoke flag is combined with the account kind in one argument. The list goes from two
  // entries to one.
  ASSERT_TRUE(SetPathAccess(FilePath(L"C:\\x"), DELETE, kAccessAuthenticatedUsers | kAccessRevoke));
  EXPECT_EQ(GetAuthenticatedUsersAccess(FilePath(L"C:\\x")), -1);
  EXPECT_EQ(Stored()->AceCount, 1u) << "the other account's entry stays";
}

TEST_F(PathAccessTest, FailuresSetTheLastError) {
  fake_.setError = ERROR_ACCESS_DENIED;
  // Cleared first, so that an error left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_FALSE(SetPathAccess(FilePath(L"C:\\x"), DELETE, kAccessAuthenticatedUsers));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  fake_.setError = ERROR_SUCCESS;
  EXPECT_FALSE(SetPathAccess(FilePath(L"C:\\x"), DELETE, 7)) << "unknown account kind";
  EXPECT_FALSE(SetPathAccess(FilePath(L"C:\\x"), 0xFFFFFFFF, kAccessAuthenticatedUsers));
  // Only the refused write reached the fake. The unknown kind and the mask 0xFFFFFFFF were turned
  // down before any write.
  EXPECT_EQ(fake_.writes, 1);
}

// Entries that are not access-allowed, or for another account, are passed over.
TEST_F(PathAccessTest, FirstAllowEntryForTheGroupCounts) {
  ScopedAllocatedSid users = GetWellKnownSid(kAccessAuthenticatedUsers);
  ScopedAllocatedSid world = GetWellKnownSid(kAccessEveryone);
  std::vector<BYTE> acl(512);
  PACL list = reinterpret_cast<PACL>(acl.data());
  ASSERT_TRUE(InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION));
  // Four entries in a chosen order: a denial for the group, an allowance for everyone, then two
  // allowances for the group. The answer must be exactly 0x30000; 0x30004 would mean that masks
  // are added up, and 0x1 or 0x2 that the entry's type or account was ignored.
  ASSERT_TRUE(AddAccessDeniedAce(list, ACL_REVISION, 0x1, users.Get()));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, 0x2, world.Get()));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, 0x30000, users.Get()));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, 0x4, users.Get()));
  // InitializeAcl set AclSize to the full 512 bytes, so the copy includes the unused tail; the
  // entry count in the header says how much of it is in use.
  fake_.stored.assign(acl.begin(), acl.begin() + list->AclSize);
  EXPECT_EQ(GetAuthenticatedUsersAccess(FilePath(L"C:\\x")), 0x30000);
}

TEST(SetPathAccess, AttributeValues) {
  TempDir dir;
  std::wstring file = dir.Join(L"f");
  // The unnamed handle is closed at the end of this statement. With share mode 0, a handle kept
  // open would block others from opening the file.
  ScopedFileHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(SetPathAccess(FilePath(file), FILE_ATTRIBUTE_READONLY, 0));
  EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
  // With kind 0 the value is a set of file attributes, not an access mask, and NORMAL takes the
  // read-only flag away again.
  ASSERT_TRUE(SetPathAccess(FilePath(file), FILE_ATTRIBUTE_NORMAL, 0));
  EXPECT_FALSE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(SetPathAccess(FilePath(dir.Join(L"none")), FILE_ATTRIBUTE_NORMAL, 0));
}

// The platform's calls on a real folder: the write is accepted (whether the entry reads back
// depends on the platform keeping access lists).
TEST(SetPathAccess, PlatformCallsOnARealFolder) {
  TempDir dir;
  EXPECT_TRUE(SetPathAccess(FilePath(dir.path()), DELETE, kAccessAuthenticatedUsers));
  int access = GetAuthenticatedUsersAccess(FilePath(dir.path()));
  EXPECT_TRUE(access == -1 || (access & DELETE)) << access;
  EXPECT_EQ(GetAuthenticatedUsersAccess(FilePath(dir.Join(L"none"))), -1);
  SetLastError(0);
  EXPECT_FALSE(SetPathAccess(FilePath(dir.Join(L"none")), DELETE, kAccessAuthenticatedUsers));
  EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
}  // namespace zel
