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

// A profile whose global configuration turns every log level on.
void EnableLogging(const ProfileScope& profile) {
  std::filesystem::create_directories(profile.DataFolder());
  std::ofstream(std::filesystem::path(profile.DataFolder() + L"\\ZelSDKGlobal.config"))
      << R"({"LogLevel": 6})";
}

std::string LogText(const ProfileScope& profile) {
  return ReadRaw(profile.DataFolder() + L"\\Log\\ZelSDK.log");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool ModuleLoaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

TEST(ExportedFunctions, TheProfileOfTheTestIsTheLibrarysDataFolder) {
  ProfileScope profile;
  ASSERT_TRUE(profile.active());
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  ASSERT_EQ(0u, core.Initialize());
  ASSERT_EQ(0u, core.Finalize());
  // The global configuration is written at finalization when it is missing.
  EXPECT_TRUE(Exists(profile.DataFolder() + L"\\ZelSDKGlobal.config"));
}

TEST(ExportedFunctions, ANullNameGivesNullAndCreatesNothing) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(nullptr, core.ProcessMessage(nullptr, "{}"));
  EXPECT_EQ(nullptr, core.ProcessMessage(nullptr, nullptr));
  core.FreeMessage(nullptr);
  // No manager came up: no data folder, no log file, no configuration.
  EXPECT_FALSE(Exists(profile.DataFolder()));
}

TEST(ExportedFunctions, AnUnknownNameGivesReturnCode2AndTheWarning) {
  ProfileScope profile;
  EnableLogging(profile);
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  // Names match exactly: a lower-case first letter is another name.
  for (const char* name : {"NoSuchMessage", "initialize", "", "Initialize "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json({{"_returnCode", 2}}), core.Send(name, json::object()));
  }
  // Written with 4-space indentation, and a reply buffer is given back like any other.
  EXPECT_EQ("{\n    \"_returnCode\": 2\n}", core.SendText("NoSuchMessage", nullptr));
  EXPECT_NE(std::string::npos, LogText(profile).find("No message handler for NoSuchMessage"));
}

TEST(ExportedFunctions, MessageDataThatIsNotJsonStillGetsAReply) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  for (const char* data : {static_cast<const char*>(nullptr), "", "{", "not json", "[1,2"}) {
    EXPECT_EQ(2, CoreLibrary::Code(core.SendRaw("NoSuchMessage", data)));
  }
}

TEST(ExportedFunctions, TrackFunctionsRefuseOnlyAMissingEventName) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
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

TEST(LibraryLifetime, TwoInitializeCallsGiveZeroWithOneStartUp) {
  ProfileScope profile;
  EnableLogging(profile);
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(0u, core.Initialize());
  EXPECT_EQ(0u, core.Initialize());
  EXPECT_EQ(1u, Count(LogText(profile), "Start ZelSdkCore"));
  // The first call's line comes before the logger exists.
  EXPECT_EQ(1u, Count(LogText(profile), "Initialize_ZelSDKCore called"));
}

TEST(LibraryLifetime, FinalizeAloneGivesZeroAndCreatesNothing) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(0u, core.Finalize());
  EXPECT_EQ(0u, core.Finalize());
  EXPECT_FALSE(Exists(profile.DataFolder()));
}

TEST(LibraryLifetime, InitializeAfterFinalizeStartsAfresh) {
  ProfileScope profile;
  EnableLogging(profile);
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  ASSERT_EQ(0u, core.Initialize());
  ASSERT_EQ(0u, core.Finalize());
  EXPECT_NE(std::string::npos, LogText(profile).find("Finalize_ZelSDKCore called"));
  // A new start-up: a new log file target, which creates the file anew.
  ASSERT_EQ(0u, core.Initialize());
  EXPECT_EQ(1u, Count(LogText(profile), "Start ZelSdkCore"));
  EXPECT_EQ(std::string::npos, LogText(profile).find("Finalize_ZelSDKCore called"));
  // A message after Finalize brings the library up on its own as well.
  ASSERT_EQ(0u, core.Finalize());
  EXPECT_EQ(2, CoreLibrary::Code(core.Send("NoSuchMessage", nullptr)));
  EXPECT_EQ(1u, Count(LogText(profile), "Start ZelSdkCore"));
  EXPECT_NE(std::string::npos, LogText(profile).find("No message handler for NoSuchMessage"));
}

TEST(LibraryLifetime, FreeLibraryAfterFinalizeIsPromptAndLeavesNoThreadOfTheLibrary) {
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

TEST(LibraryLifetime, FreeLibraryWithoutFinalizeFinalizesInTheEntryRoutine) {
  ProfileScope profile;
  EnableLogging(profile);
  {
    CoreLibrary core;
    ASSERT_TRUE(core.ok());
    ASSERT_EQ(0u, core.Initialize());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(core.Unload());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_TRUE(WaitFor([] { return !ModuleLoaded(L"ZelSDKCore.dll"); }));
  EXPECT_NE(std::string::npos, LogText(profile).find("Finalize_ZelSDKCore called"));
}

TEST(ExportedFunctions, AHostInCLinksTheImportLibrary) {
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
