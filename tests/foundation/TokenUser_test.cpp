/*
 * Checks which well-known SIDs count as service accounts and how TokenUser reads the user of a
 * token. The SID test turns text into a binary SID, asks about both account sets and converts it
 * back. The TokenUser test first reads this process, then feeds null handles to see which Windows
 * call is named as the failed one.
 */
#include "foundation/TokenUser.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <utility>

#include "foundation/ScopedHandle.h"

namespace zel {
namespace {

TEST(IsServiceAccountSid, EachSetHoldsItsAccounts) {
  // Each SID with the sets that count it: H the host's, P the pipe client's.
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"S-1-5-18", "HP"},  // LocalSystem
      {L"S-1-5-19", "HP"},  // LocalService
      {L"S-1-5-20", "P"},   // NetworkService: only where a pipe client looks
      {L"S-1-5-32-544", ""},
      {L"S-1-5-21-1-2-3-1001", ""},
  };
  for (const auto& [text, sets] : cases) {
    // ConvertStringSidToSidW allocates with LocalAlloc, so this holder frees the SID at the end of
    // each round.
    ScopedLocalMemory sid;
    ASSERT_TRUE(ConvertStringSidToSidW(text, reinterpret_cast<PSID*>(sid.Receive())));
    const std::string in = sets;
    EXPECT_EQ(IsServiceAccountSid(sid.Get(), kHostServiceAccounts), in.find('H') != in.npos);
    EXPECT_EQ(IsServiceAccountSid(sid.Get(), kPipeClientServiceAccounts), in.find('P') != in.npos);
    std::string back;
    ASSERT_TRUE(SidToString(sid.Get(), back));
    // A SID's text is plain ASCII, so widening it character by character loses nothing.
    EXPECT_EQ(std::wstring(back.begin(), back.end()), text);
  }
  EXPECT_FALSE(IsServiceAccountSid(nullptr, kPipeClientServiceAccounts));
}

TEST(TokenUser, ProcessUserUnderWineAndFailuresNameTheirCall) {
  TokenUser user;
  EXPECT_EQ(user.Sid(), nullptr);
  ASSERT_TRUE(user.ReadProcess(GetCurrentProcess())) << user.FailedApi();
  std::string sid;
  ASSERT_TRUE(user.SidString(sid));
  // S-1-5-21- starts the SIDs of machine and domain accounts, so the test has to run as an
  // ordinary user, not as a service account.
  EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
  EXPECT_EQ(user.FailedApi(), nullptr);

  TokenUser none;
  EXPECT_FALSE(none.Read(nullptr));
  EXPECT_STREQ(none.FailedApi(), "GetTokenInformation");
  EXPECT_EQ(none.Sid(), nullptr);
  EXPECT_FALSE(none.ReadProcess(nullptr));
  EXPECT_STREQ(none.FailedApi(), "OpenProcessToken");
}

}  // namespace
}  // namespace zel
