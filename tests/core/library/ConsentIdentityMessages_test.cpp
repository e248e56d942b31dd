// The messages of consent, identity, testing, installer mode, disabling and the internal
// messages, in this process: the map that binds them, and what installer mode switches.
#include <gtest/gtest.h>

#include <string>

#include "core/notify/NotificationSystemManagerWin.h"
#include "core/tasks/TaskManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/SingletonManager.h"
#include "platform/DataDirectory.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/support/TempDir.h"

namespace zel::test {
namespace {

class ConsentIdentityMessages : public ::testing::Test {
 protected:
  void TearDown() override { SingletonManager::GetManager(kSingletonRelease); }
  ZelSDKCoreMessageHandler& Handler() {
    return *ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
  }
  i32 Send(const std::string& name, const std::string& data) {
    std::string output;
    Handler().ProcessMessage(name, data, output);
    JsonValue reply;
    reply.Parse(DualString(output));
    return reply.GetMember("_returnCode").AsInt();
  }

  TempDir temp_;
  DataFolderScope data_{temp_.path()};
};

TEST_F(ConsentIdentityMessages, EveryNameIsBound) {
  for (const char* name :
       {"IsOptedIn", "SetOptedIn", "IsDADialogShown", "SetDADialogShown", "SyncUserConsent",
        "IsDialogStringsAvailable", "GetDADialogStrings", "SetInstallerMode", "GetDeviceID",
        "GetVOQDeviceID", "GetSHA256Hash", "SetTestingFlags", "SetTestingCallback",
        "IsZELDisabled", "DisableZEL", "OnDisableZEL", "GetVersion",
        "InternalMessageSessionData", "InternalMessage"}) {
    EXPECT_TRUE(Handler().HasOperation(name)) << name;
  }
}

TEST_F(ConsentIdentityMessages, InstallerModeSwitchesToTheMachineFolderAndTellsTheClientService) {
  const FilePath user = GetDataDirectory(nullptr);
  ASSERT_NE(GetMachineDataDirectory(), user);
  EXPECT_EQ(0, Send("SetInstallerMode", "{}"));
  EXPECT_TRUE(IsMachineWideMode());
  EXPECT_EQ(GetMachineDataDirectory(), GetDataDirectory(nullptr));
  // Runtime only: the client service is launched with "-im", nothing is saved.
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOnly);
  ASSERT_NE(nullptr, config);
  EXPECT_EQ(1, config->GetIntValue("InstallerMode", kConfigScopeRuntime, false, 0));
  EXPECT_FALSE(config->HasValue("InstallerMode", kConfigScopeGlobal));
}

TEST_F(ConsentIdentityMessages, OnDisableZELAnswers8AndDisableZELSwitchesForTheProcess) {
  EXPECT_EQ(8, Send("OnDisableZEL", ""));
  EXPECT_EQ(0, Send("IsZELDisabled", ""));
  EXPECT_EQ(0, Send("DisableZEL", ""));
  EXPECT_TRUE(ConfigurationManager::GetInstance(kSingletonGetOnly)->IsZELDisabled());
  EXPECT_EQ(8, Send("IsZELDisabled", ""));
  // The worker ended with the switch; no task manager came up for it.
  TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly);
  EXPECT_TRUE(tasks == nullptr || !tasks->IsWorkerRunning());
}

TEST_F(ConsentIdentityMessages, DisableZELStopsTheNotificationWindow) {
  Handler();
  ASSERT_EQ(0, NotificationSystemManagerWin::Enable(true));
  NotificationSystemManagerWin* notifications =
      NotificationSystemManagerWin::GetInstance(kSingletonGetOnly);
  ASSERT_NE(nullptr, notifications);
  ASSERT_TRUE(notifications->IsThreadRunning());
  ASSERT_NE(nullptr, notifications->GetOwnWindow());
  EXPECT_EQ(0, Send("DisableZEL", ""));
  EXPECT_FALSE(notifications->IsThreadRunning());
  EXPECT_EQ(nullptr, notifications->GetOwnWindow());
}

}  // namespace
}  // namespace zel::test
