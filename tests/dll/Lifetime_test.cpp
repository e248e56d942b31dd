// The library's outer surface as a host sees it: the eight exports of the loaded DLL, its
// start-up, finalization and unload.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/support/FileTestHelpers.h"

namespace zel::test {
namespace {

using nlohmann::json;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool ModuleLoaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

// The built library, loaded in a profile of the test's own.
class LoadedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profile.active());
    ASSERT_TRUE(core.ok());
  }
  ProfileScope profile;
  CoreLibrary core;
};
class ExportedFunctions : public LoadedLibraryTest {};
class LibraryLifetime : public LoadedLibraryTest {};

TEST_F(ExportedFunctions, TheProfileOfTheTestIsTheLibrarysDataFolder) {
  ASSERT_EQ(0u, core.Initialize());
  ASSERT_EQ(0u, core.Finalize());
  // The global configuration is written at finalization when it is missing.
  EXPECT_TRUE(Exists(profile.DataFolder() + L"\\ZelSDKGlobal.config"));
}

TEST_F(ExportedFunctions, ANullNameGivesNullAndCreatesNothing) {
  EXPECT_EQ(nullptr, core.ProcessMessage(nullptr, "{}"));
  EXPECT_EQ(nullptr, core.ProcessMessage(nullptr, nullptr));
  core.FreeMessage(nullptr);
  // No manager came up: no data folder, no log file, no configuration.
  EXPECT_FALSE(Exists(profile.DataFolder()));
}

TEST_F(ExportedFunctions, AnUnknownNameGivesReturnCode2AndTheWarning) {
  profile.EnableAllLogLevels();
  // Names match exactly: a lower-case first letter is another name.
  for (const char* name : {"NoSuchMessage", "initialize", "", "Initialize "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json({{"_returnCode", 2}}), core.Send(name, json::object()));
  }
  // Written with 4-space indentation, and a reply buffer is given back like any other.
  EXPECT_EQ("{\n    \"_returnCode\": 2\n}", core.SendText("NoSuchMessage", nullptr));
  EXPECT_NE(std::string::npos, profile.LogText().find("No message handler for NoSuchMessage"));
}

TEST_F(ExportedFunctions, MessageDataThatIsNotJsonStillGetsAReply) {
  for (const char* data : {static_cast<const char*>(nullptr), "", "{", "not json", "[1,2"}) {
    EXPECT_EQ(2, CoreLibrary::Code(core.SendRaw("NoSuchMessage", data)));
  }
}

TEST_F(ExportedFunctions, TrackFunctionsRefuseOnlyAMissingEventName) {
  struct Case {
    const char* what;
    int32_t expected;
    int32_t got;
  } cases[] = {
      {"TrackAPI with every pointer null", 0,
       core.TrackAPI(nullptr, 0, 1, 0, nullptr, nullptr, nullptr)},
      {"TrackAPI", 0, core.TrackAPI("s", 1, 2, 3, "event", "module", "{}")},
      {"TrackMicroEvent null event", 3, core.TrackMicroEvent("s", nullptr, "m", 1, nullptr)},
      {"TrackMicroEvent null session and module", 0,
       core.TrackMicroEvent(nullptr, "event", nullptr, 1, nullptr)},
      {"TrackMicroEvent count 0", 0, core.TrackMicroEvent("s", "event", "m", 0, nullptr)},
      {"TrackMicroEvent count -5", 0, core.TrackMicroEvent("s", "event", "m", -5, nullptr)},
      {"TrackEventDuration null event", 3, core.TrackEventDuration("s", nullptr, 10, "m", nullptr)},
      {"TrackEventDuration null session and module", 0,
       core.TrackEventDuration(nullptr, "event", 10, nullptr, nullptr)},
      {"AddMetricValue null event", 3,
       core.AddMetricValue("s", nullptr, "m", "metric", 1, 0, nullptr)},
      {"AddMetricValue null session, module and metric", 0,
       core.AddMetricValue(nullptr, "event", nullptr, nullptr, 1, 0, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got) << c.what;
}

TEST_F(LibraryLifetime, TwoInitializeCallsGiveZeroWithOneStartUp) {
  profile.EnableAllLogLevels();
  EXPECT_EQ(0u, core.Initialize());
  EXPECT_EQ(0u, core.Initialize());
  EXPECT_EQ(1u, Count(profile.LogText(), "Start ZelSdkCore"));
  // The first call's line comes before the logger exists.
  EXPECT_EQ(1u, Count(profile.LogText(), "Initialize_ZelSDKCore called"));
}

TEST_F(LibraryLifetime, FinalizeAloneGivesZeroAndCreatesNothing) {
  EXPECT_EQ(0u, core.Finalize());
  EXPECT_EQ(0u, core.Finalize());
  EXPECT_FALSE(Exists(profile.DataFolder()));
}

TEST_F(LibraryLifetime, InitializeAfterFinalizeStartsAfresh) {
  profile.EnableAllLogLevels();
  ASSERT_EQ(0u, core.Initialize());
  ASSERT_EQ(0u, core.Finalize());
  EXPECT_NE(std::string::npos, profile.LogText().find("Finalize_ZelSDKCore called"));
  // A new start-up: a new log file target, which creates the file anew.
  ASSERT_EQ(0u, core.Initialize());
  EXPECT_EQ(1u, Count(profile.LogText(), "Start ZelSdkCore"));
  EXPECT_EQ(std::string::npos, profile.LogText().find("Finalize_ZelSDKCore called"));
  ASSERT_EQ(0u, core.Finalize());
  // A message after Finalize brings the library up on its own as well.
  EXPECT_EQ(2, CoreLibrary::Code(core.Send("NoSuchMessage", nullptr)));
  EXPECT_EQ(1u, Count(profile.LogText(), "Start ZelSdkCore"));
  EXPECT_NE(std::string::npos, profile.LogText().find("No message handler for NoSuchMessage"));
  // Nothing of before is left: the session is gone with the library's state.
  ASSERT_EQ(0, CoreLibrary::Code(core.Send("Initialize", TestProduct())));
  ASSERT_EQ(0u, core.Finalize());
  ASSERT_EQ(0u, core.Initialize());
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("GetSessionId", nullptr)));
}

TEST(LibraryUnload, FreeLibraryAfterFinalizeIsPromptAndLeavesNoThreadOfTheLibrary) {
  ProfileScope profile;
  std::set<DWORD> before = ProcessThreads();
  {
    CoreLibrary core;
    ASSERT_TRUE(core.ok());
    ASSERT_EQ(0u, core.Initialize());
    json reply = core.Send("Initialize", TestProduct());
    ASSERT_EQ(0, CoreLibrary::Code(reply));
    core.Send("TrackEvent", {{"session_id", reply["session_id"]}, {"event_name", "e"}});
    ASSERT_TRUE(WaitFor(WorkerRuns));
    ASSERT_EQ(0u, core.Finalize());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(core.Unload());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // A thread of the library keeps the module loaded until its very end.
  EXPECT_TRUE(WaitFor([] { return !ModuleLoaded(L"ZelSDKCore.dll"); }));
  EXPECT_TRUE(WaitFor([&] {
    for (DWORD id : ProcessThreads()) {
      if (!before.count(id)) return false;
    }
    return true;
  }));
}

TEST(LibraryUnload, FreeLibraryWithoutFinalizeKeepsTheLibraryWhileItsThreadsRun) {
  ProfileScope profile;
  profile.EnableAllLogLevels();
  {
    CoreLibrary core;
    ASSERT_TRUE(core.ok());
    ASSERT_EQ(0u, core.Initialize());
    ASSERT_TRUE(WaitFor([] { return HasThreadNamed(L"ZELNotification"); }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(core.Unload());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // The notification window's thread holds the library: none of its code goes under it.
  HMODULE still = GetModuleHandleW(L"ZelSDKCore.dll");
  ASSERT_NE(nullptr, still);
  EXPECT_TRUE(HasThreadNamed(L"ZELNotification"));
  // Finalize, late, through the library that is still there: its threads end, and the last
  // one to leave unloads it.
  auto finalize = reinterpret_cast<Finalize_ZelSDKCore_Fn>(
      reinterpret_cast<void*>(GetProcAddress(still, "Finalize_ZelSDKCore")));
  ASSERT_NE(nullptr, finalize);
  EXPECT_EQ(0u, finalize());
  EXPECT_TRUE(WaitFor([] { return !ModuleLoaded(L"ZelSDKCore.dll"); }));
  EXPECT_NE(std::string::npos, profile.LogText().find("Finalize_ZelSDKCore called"));
}

TEST(HostInC, LinksTheImportLibraryAndIncludesTheHeader) {
  ProfileScope profile;
  std::wstring command =
      L"\"" + ExeDirectory() + L"\\host_in_c\\ZelHostInC.exe\" \"" + profile.keyPath() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  CloseHandle(started.hThread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, 60000));
  DWORD code = 99;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  EXPECT_EQ(0u, code);
  // Its session's start was written into the profile before Finalize returned.
  EXPECT_EQ(1u, EventFilesOf(profile, "Initialize").size());
}

}  // namespace
}  // namespace zel::test
