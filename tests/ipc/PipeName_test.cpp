/*
 * Checks how a pipe name is put together from a channel name and a SID, and which SID is picked
 * for it. The choice is tested against a FakeIdentity, whose fields hold the answers and which
 * records the lookups and console queries made. Two tests go through ChannelWin::Create, one with
 * the fake installed as provider and one with the real identity of the running process. The last
 * test covers which channel names are accepted.
 */
#include "ipc/PipeName.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "ipc/ChannelWin.h"
#include "ipc/IpcInterface.h"
#include "tests/support/ScopedSeam.h"

namespace zel::ipc {
namespace {

// Answers as told and counts what it was asked.
class FakeIdentity : public IdentityProvider {
 public:
  std::string processSid;  // empty: the token query fails
  bool service = false;
  bool hasConsole = false;
  std::string sessionTokenSid;  // empty: WTSQueryUserToken fails
  std::wstring user, domain;
  bool domainFails = false;
  std::vector<std::wstring> lookups;
  std::string lookupSid;
  int consoleAsks = 0;

  // On failure sid is left as it was. The tests that pass in "stale" rely on this: an empty result
  // then proves that the calling function cleared it, not the provider.
  bool ProcessUserSid(std::string& sid) override {
    if (processSid.empty()) return false;
    sid = processSid;
    return true;
  }
  bool ProcessUserIsServiceAccount() override { return service; }
  bool ActiveConsoleSession(u32& session) override {
    ++consoleAsks;
    session = 1;
    return hasConsole;
  }
  bool SessionTokenUserSid(u32, std::string& sid) override {
    if (sessionTokenSid.empty()) return false;
    sid = sessionTokenSid;
    return true;
  }
  // Succeeds even with an empty name, so "no session user name" is a successful query without a
  // name, not a failed one.
  bool SessionUserName(u32, std::wstring& out) override {
    out = user;
    return true;
  }
  bool SessionDomainName(u32, std::wstring& out) override {
    if (domainFails) return false;
    out = domain;
    return true;
  }
  // Records the account before answering, so a failed lookup counts as well.
  bool AccountNameToSid(const std::wstring& account, std::string& sid) override {
    lookups.push_back(account);
    if (lookupSid.empty()) return false;
    sid = lookupSid;
    return true;
  }
};

constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
constexpr char kConsole[] = "S-1-5-21-7-7-7-1002";
constexpr char kLooked[] = "S-1-5-21-8-8-8-1003";

// The order of choice is: a server, and a client outside a service account, use their own process
// SID. A client in a service account takes the SID of the console user's token, failing that the
// SID looked up from the session's account name, and falls back to its own SID when there is no
// console, no name or no match.
TEST(PipeName, SidChoiceTable) {
  struct Case {
    const char* what;
    i32 role;
    std::string processSid;
    bool service, console;
    std::string sessionTokenSid;
    std::wstring user, domain;
    std::string lookupSid;
    std::string expectedSid;
    std::wstring expectedLookup;  // empty: no lookup expected
  } cases[] = {
      {"server, user process", kRoleServer, kUser, false, true, kConsole, L"", L"", "", kUser, L""},
      {"server in a service ignores the console", kRoleServer, "S-1-5-18", true, true, kConsole, L"", L"", "", "S-1-5-18", L""},
      {"client, user process", kRoleClient, kUser, false, true, kConsole, L"", L"", "", kUser, L""},
      {"client as LocalSystem with a console user", kRoleClient, "S-1-5-18", true, true, kConsole, L"", L"", "", kConsole, L""},
      {"client as LocalSystem without console", kRoleClient, "S-1-5-18", true, false, kConsole, L"", L"", "", "S-1-5-18", L""},
      {"client as LocalService, no user token: lookup", kRoleClient, "S-1-5-19", true, true, "", L"alice", L"OFFICE", kLooked, kLooked, L"OFFICE\\alice"},
      {"lookup without domain", kRoleClient, "S-1-5-20", true, true, "", L"bob", L"", kLooked, kLooked, L"bob"},
      {"no session user name: own SID", kRoleClient, "S-1-5-20", true, true, "", L"", L"", kLooked, "S-1-5-20", L""},
      {"lookup fails: own SID", kRoleClient, "S-1-5-20", true, true, "", L"carol", L"D", "", "S-1-5-20", L"D\\carol"},
      {"nothing found at all", kRoleServer, "", false, false, "", L"", L"", "", "", L""},
  };
  for (const Case& c : cases) {
    FakeIdentity identity;
    identity.processSid = c.processSid;
    identity.service = c.service;
    identity.hasConsole = c.console;
    identity.sessionTokenSid = c.sessionTokenSid;
    identity.user = c.user;
    identity.domain = c.domain;
    identity.lookupSid = c.lookupSid;
    EXPECT_EQ(ChoosePipeSid(identity, c.role), c.expectedSid) << c.what;
    if (c.expectedLookup.empty()) {
      EXPECT_TRUE(identity.lookups.empty()) << c.what;
    } else {
      ASSERT_EQ(identity.lookups.size(), 1u) << c.what;
      EXPECT_EQ(identity.lookups[0], c.expectedLookup) << c.what;
    }
    // The console session matters only to a service, so a plain user process must not even ask for
    // it.
    if (!c.service) {
      EXPECT_EQ(identity.consoleAsks, 0) << c.what;
    }
  }
}

TEST(PipeName, DomainThatCannotBeReadCountsAsEmpty) {
  FakeIdentity identity;
  identity.processSid = "S-1-5-18";
  identity.service = true;
  identity.hasConsole = true;
  // With the domain unreadable the lookup has to use the bare name "dave", without a leading
  // backslash. sessionTokenSid stays empty, which is what forces the lookup.
  identity.user = L"dave";
  identity.domainFails = true;
  identity.lookupSid = kLooked;
  std::string sid = "stale";
  EXPECT_TRUE(GetConsoleUserSid(identity, sid));
  EXPECT_EQ(sid, kLooked);
  EXPECT_EQ(identity.lookups, std::vector<std::wstring>{L"dave"});
}

TEST(PipeName, FailedFunctionsLeaveTheOutputEmpty) {
  FakeIdentity identity;
  std::string sid = "stale";
  EXPECT_FALSE(GetProcessUserSidString(identity, sid));
  EXPECT_EQ(sid, "");
  sid = "stale";
  EXPECT_FALSE(GetConsoleUserSid(identity, sid));
  EXPECT_EQ(sid, "");
  sid = "stale";
  EXPECT_FALSE(GetAccountSidString(identity, L"", L"x", sid));
  EXPECT_EQ(sid, "");
}

TEST(PipeName, NameWithAndWithoutSid) {
  EXPECT_EQ(BuildPipeName("zel_sdk_ipc_channel", kUser),
            "\\\\.\\pipe\\tolv_zel_sdk_ipc_channel_S-1-5-21-1-2-3-1001");
  // Without a SID the underscore before it goes too.
  EXPECT_EQ(BuildPipeName("zel_sdk_ipc_channel", ""), "\\\\.\\pipe\\tolv_zel_sdk_ipc_channel");
}

TEST(PipeName, ChannelWinUsesTheInstalledProvider) {
  auto identity = std::make_shared<FakeIdentity>();
  identity->processSid = kUser;
  zel::test::ScopedSeam<std::shared_ptr<IdentityProvider>> installed(&SetIdentityProviderForTesting,
                                                                identity);
  auto channel = ChannelWin::Create("zel_sdk_ipc_channel", kRoleServer);
  EXPECT_EQ(channel->GetPipeName(), "\\\\.\\pipe\\tolv_zel_sdk_ipc_channel_S-1-5-21-1-2-3-1001");
}

TEST(PipeName, RealNameHoldsTheWineUsersSid) {
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  ScopedKernelHandle token(raw);
  DWORD size = 0;
  // The first call has no buffer and serves to learn the size. The SID read by the second call
  // lies inside buffer, which must therefore live until the SID has been turned into text.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size));
  char* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  // ConvertSidToStringSidA allocates the text with LocalAlloc, so it needs an owner that frees it.
  ScopedLocalMemory owner(text);
  std::string expected = text;
  ASSERT_EQ(expected.rfind("S-1-5-21-", 0), 0u) << expected;

  // Both roles must arrive at the same name, or a client could not find the server of its own
  // user.
  for (i32 role : {kRoleServer, kRoleClient}) {
    auto channel = ChannelWin::Create("zel_sdk_ipc_channel", role);
    EXPECT_EQ(channel->GetPipeName(), "\\\\.\\pipe\\tolv_zel_sdk_ipc_channel_" + expected);
  }
  EXPECT_FALSE(IsServiceAccountProcess(*CurrentIdentityProvider()));
}

TEST(ChannelName, OnlyLettersDigitsAndUnderscore) {
  for (const char* ok : {"zel_sdk_ipc_channel", "A", "abc_123_XYZ"}) EXPECT_TRUE(IsValidChannelName(ok)) << ok;
  for (const char* bad : {"", "a b", "..\\x", "a/b", "a.b", "a-b", "a:b", "\xc3\xa4", "a\\"}) {
    EXPECT_FALSE(IsValidChannelName(bad)) << bad;
  }
  // The maximum length itself is still allowed; one character more is not.
  EXPECT_TRUE(IsValidChannelName(std::string(kMaxChannelNameLength, 'a')));
  EXPECT_FALSE(IsValidChannelName(std::string(kMaxChannelNameLength + 1, 'a')));
  // A refused name must leave the caller's id untouched, so it starts at a value that would show a
  // write.
  std::int32_t id = -7;
  EXPECT_FALSE(IpcCreateChannel(&id, "..\\..\\Windows\\x", 1));
  EXPECT_EQ(id, -7);
  IpcShutdown();
}

}  // namespace
}  // namespace zel::ipc
