#include "foundation/TokenUser.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include "foundation/ScopedHandle.h"

namespace zel {
namespace {

TEST(IsServiceAccountSid, EachSetHoldsItsAccounts) {
  struct Case {
    const wchar_t* sid;
    bool host;
    bool pipeClient;
  };
  const Case cases[] = {
      {L"S-1-5-18", true, true},            // LocalSystem
      {L"S-1-5-19", true, true},            // LocalService
      {L"S-1-5-20", false, true},           // NetworkService: only where a pipe client looks
      {L"S-1-5-32-544", false, false},      // Administrators
      {L"S-1-5-21-1-2-3-1001", false, false},
  };
  for (const Case& c : cases) {
    ScopedLocalMemory sid;
    ASSERT_TRUE(ConvertStringSidToSidW(c.sid, reinterpret_cast<PSID*>(sid.Receive())));
    EXPECT_EQ(IsServiceAccountSid(sid.Get(), kHostServiceAccounts), c.host) << c.sid;
    EXPECT_EQ(IsServiceAccountSid(sid.Get(), kPipeClientServiceAccounts), c.pipeClient) << c.sid;
    std::string text;
    ASSERT_TRUE(SidToString(sid.Get(), text));
    EXPECT_EQ(std::wstring(text.begin(), text.end()), c.sid);
  }
  EXPECT_FALSE(IsServiceAccountSid(nullptr, kPipeClientServiceAccounts));
}

TEST(TokenUser, ProcessUserUnderWineAndFailuresNameTheirCall) {
  TokenUser user;
  EXPECT_EQ(user.Sid(), nullptr);
  ASSERT_TRUE(user.ReadProcess(GetCurrentProcess())) << user.FailedApi();
  std::string sid;
  ASSERT_TRUE(user.SidString(sid));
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
