// Finding or starting the client service: the one-a-minute throttle, the status file "CS.json",
// which executable is started and with which command line.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/delivery/ClientServicePath.h"
#include "core/events/EventManager.h"
#include "core/delivery/ZelCSStatusManager.h"
#include "foundation/SystemHelpers.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigurationManager.h"
#include "tests/core/DeliveryTestSupport.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/platform/WindowsImpersonatorAgentFake.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using nlohmann::json;

// What the path seam answers: the test's folders, and one verdict for every signature.
struct PathSeamState {
  std::wstring library;
  std::wstring host;
  bool trusted = false;
  std::vector<std::wstring> checked;
};
PathSeamState& Seam() {
  static PathSeamState state;
  return state;
}
ClientServicePathApi TestPathApi() {
  return {[] { return FilePath(Seam().library); }, [] { return FilePath(Seam().host); },
          [](const FilePath& file) {
            Seam().checked.push_back(file.Value());
            return Seam().trusted;
          }};
}

void WriteText(const std::wstring& path, const std::string& text) {
  ASSERT_TRUE(WriteStringToFile(FilePath(path), text, nullptr, nullptr)) << text;
}

class LaunchTest : public test::RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    Seam() = PathSeamState();
    Seam().library = temp_.Join(L"Library Folder");
    Seam().host = temp_.Join(L"Host Folder");
    std::filesystem::create_directories(Seam().library);
    std::filesystem::create_directories(Seam().host);
    pathSeam_ = std::make_unique<test::ScopedSeam<ClientServicePathApi>>(
        &SetClientServicePathApiForTesting, TestPathApi());
    // Not quitting: a forced launch counts as forced.
    ASSERT_NE(nullptr, TaskManager::GetInstance());
  }
  void TearDown() override {
    RoadTest::TearDown();
    pathSeam_.reset();
  }

  std::wstring LibraryCopy() const { return Seam().library + L"\\ZELClientService.exe"; }
  std::wstring HostCopy() const { return Seam().host + L"\\ZELClientService.exe"; }
  static std::wstring SystemCopy() { return GetClientServicePath(true).Value(); }

  // The path in the line "ClientService launched with pid N: <path>", or "" without one.
  static std::string LaunchedPath(test::LogCapture& log) {
    const std::vector<std::string> lines = log.Matching("ClientService launched with pid ");
    if (lines.empty()) return std::string();
    const std::string& line = lines.back();
    const size_t at = line.find(": ", line.find("launched with pid "));
    return line.substr(at + 2, line.find_last_not_of("\r\n") - at - 1);
  }
  // The paths of the lines "ClientService could not be started: <path>", in order.
  static std::vector<std::string> FailedStarts(test::LogCapture& log) {
    std::vector<std::string> paths;
    const std::string marker = "ClientService could not be started: ";
    for (const std::string& line : log.Matching(marker)) {
      const size_t at = line.find(marker) + marker.size();
      paths.push_back(line.substr(at, line.find_last_not_of("\r\n") + 1 - at));
    }
    return paths;
  }

  std::unique_ptr<test::ScopedSeam<ClientServicePathApi>> pathSeam_;
};

TEST_F(LaunchTest, OneCheckAMinuteUnlessForcedAndNeverForcedWhileQuitting) {
  test::FakeClock clock;  // before the event manager: its throttle reads this clock
  EventManager* events = EventManager::GetInstance();
  struct Step {
    const char* what;
    u64 advanceMs;
    bool force;
    bool quitting;
    i32 expected;  // 4: checked (nothing to start), 5: throttled
  } steps[] = {
      {"the first call is checked", 0, false, false, 4},
      {"a second unforced call within the minute", 1000, false, false, 5},
      {"a forced call", 0, true, false, 4},
      {"the forced check started the minute again", 59999, false, false, 5},
      {"a minute after it", 1, false, false, 4},
      {"forced while quitting", 1000, true, true, 5},
      {"while quitting only the minute counts", 59000, true, true, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.quitting && !TaskManager::IsQuitting()) {
      JsonValue options;
      options["unload"] = true;
      TaskManager::GetInstance()->Unload(options);
      ASSERT_TRUE(TaskManager::IsQuitting());
    }
    clock.Advance(step.advanceMs);
    test::LogCapture log;
    EXPECT_EQ(step.expected, events->LaunchClientService(step.force));
    // A throttled call checks nothing and says nothing.
    EXPECT_EQ(step.expected == 4, log.Has("do not exist"));
  }
}

class StatusFileTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    running_ = test::StartStandIn(serviceFolder_.Join(L"running"), json::object());
    auto ended = test::StartStandIn(serviceFolder_.Join(L"ended"), json::object());
    endedPid_ = ended->pid();
    ASSERT_TRUE(ended->Stop());
  }
  JsonValue Status(const std::string& text) {
    JsonValue status;
    status.Parse(text);
    return status;
  }
  std::string RunningPid() const { return std::to_string(running_->pid()); }

  test::TempDir serviceFolder_;
  std::unique_ptr<test::StandInService> running_;
  DWORD endedPid_ = 0;
};

TEST_F(StatusFileTest, ValidityTable) {
  const std::string running = RunningPid();
  const std::string own = std::to_string(GetCurrentProcessId());
  const std::string ended = std::to_string(endedPid_);
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{\"pid\": " + running + "}", true},
      {"{\"pid\": " + running + ", \"statusMessage\": \"Running\"}", true},
      {"{\"pid\": " + running + ", \"statusMessage\": \"Closing\"}", false},
      {"{\"pid\": " + own + "}", false},
      {"{\"pid\": " + ended + "}", false},
      {"{\"pid\": 0}", false},
      {"{\"pid\": -4}", false},
      {"{\"pid\": \"" + running + "\"}", false},
      {"{\"path\": \"C:\\\\a\\\\ZELClientService.exe\"}", false},
      // Only the file stems are compared, ignoring case; the folder may differ.
      {"{\"pid\": " + running + ", \"path\": \"D:\\\\elsewhere\\\\zelclientservice.EXE\"}", true},
      {"{\"pid\": " + running + ", \"path\": \"\"}", true},
      {"{\"pid\": " + running + ", \"path\": \"C:\\\\x\\\\OtherService.exe\"}", false},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(c.valid, ZelCSStatusManager::IsStatusValid(Status(c.text))) << c.text;
    EXPECT_EQ(c.text.find("OtherService") != std::string::npos,
              log.Has("does not match expected 'C:\\x\\OtherService.exe' from cs.json"))
        << c.text;
  }
}

TEST_F(StatusFileTest, TheRoamingCopyStandsInForAStaleOne) {
  const std::wstring data = GetCSStatusFilePath().Value();
  const std::wstring roaming = GetRoamingCSStatusFilePath().Value();
  const std::string valid = "{\"pid\": " + RunningPid() + "}";
  const std::string stale = "{\"pid\": " + std::to_string(endedPid_) + "}";
  struct Case {
    const char* what;
    std::string dataText;  // "" for no file
    std::string roamingText;
    bool found;
    bool fromRoaming;
  } cases[] = {
      {"data copy valid", valid, valid, true, false},
      {"data copy stale", stale, valid, true, true},
      {"data copy not JSON", "not json", valid, true, true},
      {"no data copy", "", valid, true, true},
      {"both stale", stale, stale, false, false},
      {"neither", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(data);
    std::filesystem::remove(roaming);
    if (!c.dataText.empty()) WriteText(data, c.dataText);
    if (!c.roamingText.empty()) WriteText(roaming, c.roamingText);
    JsonValue status;
    EXPECT_EQ(c.found, ZelCSStatusManager::GetOtherCSInfo(status));
    if (!c.found) continue;
    EXPECT_EQ(static_cast<i64>(running_->pid()), status.GetMember("pid").AsInt64());
    EXPECT_EQ(c.fromRoaming, status.GetMember("readFromAppData").AsBool());
  }
  JsonValue status;
  WriteText(data, "not json");
  EXPECT_FALSE(ZelCSStatusManager::ReadStatusFile(status));
}

// A client service the status file names is used as it is, unless the local executable is
// newer than the one it runs from.
TEST_F(StatusFileTest, ARunningClientServiceIsUsedUnlessTheLocalCopyIsNewer) {
  const std::string pid = RunningPid();
  const json status = {{"pid", running_->pid()},
                       {"path", FilePath(test::StandInServicePath()).ToUtf8()}};
  WriteText(GetCSStatusFilePath().Value(), status.dump());
  EventManager* events = EventManager::GetInstance();
  {
    test::LogCapture log;
    EXPECT_EQ(0, events->LaunchClientService(true));
    EXPECT_TRUE(log.Has("LaunchClientService: Connected to existing ClientService " + pid));
    EXPECT_EQ("", LaunchedPath(log));
  }
  // The stand-in carries no version; a local copy with one is newer. It is a DLL under the
  // executable's name: its start fails, and that is said and answered as a failure.
  std::filesystem::copy_file(test::ExeDirectory() + L"\\StandIn_ZelSDKUI.dll", LibraryCopy());
  test::LogCapture log;
  EXPECT_EQ(4, events->LaunchClientService(true));
  EXPECT_FALSE(log.Has("Connected to existing"));
  EXPECT_TRUE(log.Has("StartProcess: CreateProcessW failed "));
  EXPECT_EQ(std::vector<std::string>{FilePath(LibraryCopy()).ToUtf8()}, FailedStarts(log));
  EXPECT_EQ("", LaunchedPath(log));
  EXPECT_FALSE(log.Has("launched with pid 0"));
}

// Which copy is started, and which is tried next. The copies are version-carrying DLLs under
// the executable's name, so each start fails and its line names the choice.
TEST_F(LaunchTest, TheNewestTrustedCopyIsStarted) {
  const std::wstring newer = test::ExeDirectory() + L"\\StandIn_ZelSDKUI.dll";        // 7.1
  const std::wstring older = test::ExeDirectory() + L"\\StandIn_ZelSDKUI_Older.dll";  // 7.0
  const std::wstring kNone;
  struct Case {
    const char* what;
    std::wstring library, host, system;
    bool trusted;
    bool serviceAccount;
    std::vector<const char*> tried;  // "library", "host" or "system", in order
  } cases[] = {
      {"a newer local copy wins", newer, kNone, older, true, false, {"library", "system"}},
      {"a newer signed system-wide copy wins", older, kNone, newer, true, false,
       {"system", "library"}},
      {"an unsigned system-wide copy is not started", older, kNone, newer, false, false,
       {"library"}},
      {"a tie goes to the signed system-wide copy", newer, kNone, newer, true, false,
       {"system", "library"}},
      {"a tie with an unsigned one stays local", newer, kNone, newer, false, false, {"library"}},
      {"the host's copy stands in for the library's", kNone, older, newer, true, false,
       {"system", "host"}},
      {"the host's copy is started only when signed", kNone, newer, older, true, false,
       {"host", "system"}},
      {"an unsigned host copy is not started", kNone, newer, older, false, false, {}},
      {"an unsigned host copy alone", kNone, newer, kNone, false, false, {}},
      {"in a service account even the library's copy is checked", newer, kNone, kNone, false,
       true, {}},
      {"in a service account a signed copy is started", newer, kNone, kNone, true, true,
       {"library"}},
      {"no copy at all", kNone, kNone, kNone, true, false, {}},
  };
  test::FakeLogonSessionSource noSessions;
  test::ScopedFakeLogonSessionSource sessions(noSessions);
  EventManager* events = EventManager::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::wstring& path : {LibraryCopy(), HostCopy(), SystemCopy()}) {
      std::filesystem::remove(path);
    }
    std::filesystem::create_directories(std::filesystem::path(SystemCopy()).parent_path());
    if (!c.library.empty()) std::filesystem::copy_file(c.library, LibraryCopy());
    if (!c.host.empty()) std::filesystem::copy_file(c.host, HostCopy());
    if (!c.system.empty()) std::filesystem::copy_file(c.system, SystemCopy());
    Seam().trusted = c.trusted;
    Seam().checked.clear();
    test::ScopedSeam<int> account(&SetServiceAccountOverrideForTesting, c.serviceAccount ? 1 : 0);
    test::LogCapture log;
    std::vector<std::string> expected;
    for (const std::string copy : c.tried) {
      expected.push_back(copy == "library" ? FilePath(LibraryCopy()).ToUtf8()
                         : copy == "host"  ? FilePath(HostCopy()).ToUtf8()
                                           : FilePath(SystemCopy()).ToUtf8());
    }
    EXPECT_EQ(4, events->LaunchClientService(true));
    EXPECT_EQ(expected, FailedStarts(log));
    EXPECT_EQ("", LaunchedPath(log));
    EXPECT_EQ(!expected.empty(), log.Has("no ZEL Client Service executable could be started"));
    // The library's own copy is taken on trust in an ordinary account only.
    for (const std::wstring& checked : Seam().checked) {
      EXPECT_TRUE(c.serviceAccount || FilePath(checked) != FilePath(LibraryCopy()));
    }
    if (expected.empty() && (!c.library.empty() || !c.host.empty() || !c.system.empty())) {
      EXPECT_TRUE(log.Has("no trusted ZEL Client Service executable"));
    }
  }
  // With no copy anywhere the line names where the local one was looked for.
  test::LogCapture log;
  EXPECT_EQ(4, events->LaunchClientService(true));
  EXPECT_TRUE(log.Has("executable file '" + FilePath(HostCopy()).ToUtf8() + "' do not exist"));
}

// A trusted copy that fails to start counts as the minute's attempt and is passed over like
// an untrusted one: the other copy is started.
TEST_F(LaunchTest, AFailedStartIsAFailedAttemptAndTheOtherCopyIsTried) {
  test::FakeClock clock;  // before the event manager: its throttle reads this clock
  EventManager::GetInstance(kSingletonRelease);
  EventManager* events = EventManager::GetInstance();
  const std::wstring dll = test::ExeDirectory() + L"\\StandIn_ZelSDKUI.dll";
  std::filesystem::copy_file(dll, LibraryCopy());
  {
    test::LogCapture log;
    EXPECT_EQ(4, events->LaunchClientService(false));
    EXPECT_EQ(std::vector<std::string>{FilePath(LibraryCopy()).ToUtf8()}, FailedStarts(log));
    EXPECT_TRUE(log.Has("StartProcess: CreateProcessW failed "));
  }
  clock.Advance(1000);
  EXPECT_EQ(5, events->LaunchClientService(false));
  clock.Advance(60000);
  EXPECT_EQ(4, events->LaunchClientService(false));

  // A newer signed system-wide copy that does not start, then the local stand-in, which does.
  const std::wstring data = GetDataDirectory(nullptr).Value();
  std::filesystem::create_directories(data);
  std::ofstream(std::filesystem::path(data + L"\\cs_control.json"))
      << json({{"channel", "zel_fallback_" + std::to_string(GetCurrentProcessId())},
               {"lifetimeMs", 20000}})
             .dump();
  std::filesystem::create_directories(std::filesystem::path(SystemCopy()).parent_path());
  std::filesystem::remove(SystemCopy());
  std::filesystem::copy_file(dll, SystemCopy());
  std::filesystem::remove(LibraryCopy());
  std::filesystem::copy_file(test::StandInServicePath(), LibraryCopy());
  Seam().trusted = true;
  test::LogCapture log;
  EXPECT_EQ(0, events->LaunchClientService(true));
  EXPECT_EQ(std::vector<std::string>{FilePath(SystemCopy()).ToUtf8()}, FailedStarts(log));
  EXPECT_EQ(FilePath(LibraryCopy()).ToUtf8(), LaunchedPath(log));
  const std::vector<std::string> launched = log.Matching("launched with pid ");
  ASSERT_EQ(1u, launched.size());
  const DWORD pid = std::stoul(launched[0].substr(launched[0].find("launched with pid ") + 18));
  ASSERT_NE(0u, pid);
  ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(process);
  EXPECT_TRUE(events->IsClientServiceRunning());
  const std::wstring stop = L"Local\\ZELClientServiceStop_" + std::to_wstring(pid);
  EXPECT_TRUE(test::Eventually([&] {
    ScopedKernelHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, stop.c_str()));
    return event && SetEvent(event.Get());
  }));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Get(), 5000));
  std::filesystem::remove(SystemCopy());
}

// The stand-in, started by the library, tells the command line it received. Before any event
// the central folder is still to be computed: "-f" is never left bare. The host's copy is
// started while it is held open for its signature check.
TEST_F(LaunchTest, TheCommandLineTheClientServiceReceives) {
  const std::wstring data = GetDataDirectory(nullptr).Value();
  std::filesystem::create_directories(data);
  std::ofstream(std::filesystem::path(data + L"\\cs_control.json"))
      << json({{"channel", "zel_launch_" + std::to_string(GetCurrentProcessId())},
               {"lifetimeMs", 20000}})
             .dump();
  const std::string central = GetDataDirectory("JSON").ToUtf8();
  Seam().trusted = true;
  struct Case {
    bool installerMode;
    std::wstring copy;
    std::string commandLine;
  } cases[] = {
      {false, LibraryCopy(), "\"" + FilePath(LibraryCopy()).ToUtf8() + "\" -f " + central},
      {true, HostCopy(), "\"" + FilePath(HostCopy()).ToUtf8() + "\" -f " + central + " -im"},
  };
  size_t started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    std::filesystem::remove(LibraryCopy());
    std::filesystem::copy_file(test::StandInServicePath(), c.copy);
    if (c.installerMode) {
      ConfigurationManager::GetInstance()->SetIntValue(config_keys::kInstallerMode, 1);
    }
    // A fresh event manager: its central folder is not known yet.
    EventManager::GetInstance(kSingletonRelease);
    EXPECT_EQ(0, EventManager::GetInstance()->LaunchClientService(true));
    std::vector<std::string> lines;
    ASSERT_TRUE(test::Eventually(
        [&] {
          std::istringstream log(test::ReadText(data + L"\\cs_service.log"));
          lines.clear();
          for (std::string line; std::getline(log, line);) lines.push_back(line);
          size_t count = 0;
          for (const std::string& line : lines) count += line.rfind("command line: ", 0) == 0;
          return count == started + 1;
        },
        10000));
    ++started;
    std::string received;
    DWORD pid = 0;
    for (const std::string& line : lines) {
      if (line.rfind("command line: ", 0) == 0) received = line.substr(14);
      if (line.rfind("started pid ", 0) == 0) pid = std::stoul(line.substr(12));
    }
    EXPECT_EQ(c.commandLine, received);
    const std::wstring stop = L"Local\\ZELClientServiceStop_" + std::to_wstring(pid);
    ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    EXPECT_TRUE(test::Eventually([&] {
      ScopedKernelHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, stop.c_str()));
      return event && SetEvent(event.Get());
    }));
    // Ended before its executable is replaced.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Get(), 5000));
  }
}

}  // namespace
}  // namespace zel
