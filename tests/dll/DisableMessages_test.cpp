// Disabling collection and installer mode through the loaded DLL: both last for the rest of
// the library's life in the process.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/dll/ProfileFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Whether this process has a notification window (hidden, of the library's class).
bool HasOwnNotificationWindow() {
  struct Search {
    bool found = false;
  } search;
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (pid == GetCurrentProcessId() && std::wstring(name) == L"zelsdknotification") {
          reinterpret_cast<Search*>(context)->found = true;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class DisableMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGlobalConfig(profile, {{"LogLevel", 5}});
    ASSERT_TRUE(core.ok());
  }
  int Code(const char* name, const json& input = json::object()) {
    return CoreLibrary::Code(core.Send(name, input));
  }

  ProfileScope profile;
  CoreLibrary core;
};

TEST_F(DisableMessages, DisableZELLeavesOnlyTheFiveQueriesAnswering) {
  // A task of a product of its own starts the worker (an "Initialize" would move the log).
  json event = TestProduct();
  event["event_name"] = "before";
  event["session_id"] = "a-session-of-another-process";
  ASSERT_EQ(0, Code("TrackEvent", event));
  ASSERT_TRUE(WaitFor(WorkerRuns));
  EXPECT_EQ(0, Code("IsZELDisabled"));

  EXPECT_EQ(0, Code("DisableZEL"));
  EXPECT_TRUE(LogHas(profile, "Disabling ZEL"));
  // The worker was wound up, and the notification window of this process is gone.
  EXPECT_TRUE(WaitFor([] { return !WorkerRuns(); }, 1000));
  EXPECT_FALSE(HasOwnNotificationWindow());

  EXPECT_EQ(8, Code("IsZELDisabled"));
  EXPECT_EQ(8, Code("Initialize", TestProduct()));
  EXPECT_TRUE(LogHas(profile, "ZEL is disabled"));
  // Not exempt: a second switch is answered like every other message.
  EXPECT_EQ(8, Code("DisableZEL"));
  EXPECT_EQ(8, Code("TrackEvent", {{"event_name", "x"}}));
  EXPECT_EQ(8, Code("OnDisableZEL"));

  json version = core.Send("GetVersion", {{"type", 1}});
  EXPECT_EQ(0, CoreLibrary::Code(version));
  EXPECT_EQ(7, version.value("version", -1));
  EXPECT_EQ(0, Code("GetDeviceID"));
  EXPECT_EQ(0, Code("GetVOQDeviceID"));
  static const char abc[] = "abc";
  EXPECT_EQ(0, Code("GetSHA256Hash", {{"data", HexAddress(abc)}, {"size", 3}}));
  // No task ran after the switch: no worker came back.
  EXPECT_FALSE(WorkerRuns());
}

TEST_F(DisableMessages, TheSwitchIsNeverSaved) {
  ASSERT_EQ(0, Code("DisableZEL"));
  core.Finalize();
  ASSERT_TRUE(core.Unload());
  CoreLibrary again;
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(0, CoreLibrary::Code(again.Send("IsZELDisabled", json())));
  EXPECT_EQ(std::string::npos, ReadRaw(profile.DataFolder() + L"\\ZelSDKGlobal.config").find("DisableZEL"));
}

// Event files under a folder whose "probe" member is the given text.
std::vector<std::filesystem::path> ProbeFiles(const std::wstring& folder, const std::string& probe) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (entry.path().extension() != L".user") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    json event = json::parse(text.str(), nullptr, false);
    if (event.is_object() && event.value("probe", std::string()) == probe) found.push_back(entry.path());
  }
  return found;
}

TEST_F(DisableMessages, SetInstallerModeMovesTheDataFolderToTheMachineOne) {
  const std::wstring programData = PlatformKnownFolder(FOLDERID_ProgramData);
  ASSERT_FALSE(programData.empty());
  const std::wstring machine = programData + L"\\Veridane\\ZELSDK";
  // The machine folder is shared: this test's file is the one that carries its mark.
  const std::string probe = "installer-mode-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64());
  EXPECT_EQ(0, Code("SetInstallerMode", {{"probe", probe}}));
  std::vector<std::filesystem::path> files;
  EXPECT_TRUE(WaitFor([&] {
    files = ProbeFiles(machine + L"\\JSON", probe);
    return !files.empty();
  }));
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("SetInstallerMode", json::parse(text.str(), nullptr, false).value("_command", ""));
  }
  EXPECT_TRUE(ProbeFiles(profile.DataFolder(), probe).empty());
  EXPECT_TRUE(LogHas(profile, "Setting Installer Mode"));
  core.Finalize();
  std::error_code ec;
  for (const auto& file : files) std::filesystem::remove(file, ec);
}

}  // namespace
}  // namespace zel::test
