// Sibling libraries as a host sees them: the loaded DLL routes its events and Beacon messages to
// the stand-in siblings that lie beside it, and lets them go when it is finalized.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <fstream>

#include "platform/FilePath.h"
#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "foundation/ScopedHandle.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/tools/SiblingStandIn.h"

namespace zel::test {
namespace {

using nlohmann::json;

// The calls of one kind from a stand-in's call log.
json CallsNamed(const std::wstring& folder, const wchar_t* name, const std::string& kind) {
  json found = json::array();
  for (const json& call : SiblingCalls(folder, name)) {
    if (call.value("call", "") == kind) found.push_back(call);
  }
  return found;
}

// The messages a stand-in received, in order: name and parsed data.
std::vector<std::pair<std::string, json>> Received(const std::wstring& folder, const wchar_t* name) {
  std::vector<std::pair<std::string, json>> messages;
  for (const json& call : SiblingCalls(folder, name)) {
    if (call.value("call", "") != "ProcessMessage") continue;
    messages.emplace_back(call["name"], json::parse(call["data"].get<std::string>(), nullptr, false));
  }
  return messages;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, json>>& messages) {
  std::vector<std::string> names;
  for (const auto& message : messages) names.push_back(message.first);
  return names;
}

// A copy of the library in an SDK folder of its own with the stand-ins beside it (its own
// folder, which needs no signature), in the test's own profile, logging everything.
class SiblingLibraries : public ::testing::Test {
 protected:
  SiblingLibraries() {
    sdk_ = profile_.temp().Join(L"sdk");
    std::filesystem::create_directories(sdk_);
    CopyFileW(BuiltLibraryPath().c_str(), CorePath().c_str(), FALSE);
    std::filesystem::create_directories(profile_.DataFolder());
    std::ofstream(std::filesystem::path(profile_.DataFolder() + L"\\ZelSDKGlobal.config")) << R"({"LogLevel": 6})";
    InstallSibling(L"BeaconCore", sdk_, L"BeaconCore");
    InstallSibling(L"ROZK", sdk_, L"ROZK");
    core_ = std::make_unique<CoreLibrary>(CorePath());
  }
  void SetUp() override {
    ASSERT_TRUE(profile_.active());
    ASSERT_TRUE(core_->ok());
    ASSERT_EQ(0u, core_->Initialize());
  }

  std::wstring CorePath() const { return sdk_ + L"\\ZelSDKCore.dll"; }
  std::wstring SiblingPath(const wchar_t* name) const { return sdk_ + L"\\" + name + L".dll"; }
  void Control(const wchar_t* name, const json& control) const {
    std::ofstream(std::filesystem::path(sdk_ + L"\\" + name + L".control.json")) << control.dump();
  }
  int Send(const char* name, const json& data) { return CoreLibrary::Code(core_->Send(name, data)); }
  std::string Open(const std::string& line = "Demo") {
    json reply = core_->Send("Initialize", TestProduct(line));
    EXPECT_EQ(0, CoreLibrary::Code(reply));
    return reply.value("session_id", std::string());
  }
  // Everything the library logged, wherever its log file is by now.
  std::string LogText() const {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile_.DataFolder())) {
      if (entry.path().filename() == "ZelSDK.log") text += ReadRaw(entry.path().wstring());
    }
    return text;
  }

  ProfileScope profile_;
  std::wstring sdk_;
  std::unique_ptr<CoreLibrary> core_;
};

TEST_F(SiblingLibraries, RegisteredModulesGetTheEventInNameOrderWithTheirOwnData) {
  EXPECT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "ROZK.Closed"}, {"tag", 1}}));
  EXPECT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "ROZK.Closed"}, {"tag", 2}}));
  EXPECT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "BeaconCore.Closed"}}));
  EXPECT_EQ(3, Send("EventListener", {{"eventName", ""}, {"callback", "ROZK.Closed"}}));
  EXPECT_EQ(3, Send("EventListener", {{"eventName", "OnUnInitialize"}}));

  const std::string first = Open();
  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", first}}));
  auto rozk = Received(sdk_, L"ROZK");
  ASSERT_EQ(1u, rozk.size());
  EXPECT_EQ("Closed", rozk[0].first);
  EXPECT_EQ(first, rozk[0].second["session_id"]);
  EXPECT_EQ(true, rozk[0].second["last_session"]);
  EXPECT_EQ(2, rozk[0].second["_orgData"]["tag"]);
  EXPECT_EQ("ROZK.Closed", rozk[0].second["_orgData"]["callback"]);
  EXPECT_EQ("7.0.4.0", rozk[0].second["_sdk_api_version"]);
  ASSERT_EQ(1u, Received(sdk_, L"BeaconCore").size());
  // "BeaconCore.Closed" sorts before "ROZK.Closed".
  EXPECT_LT(CallsNamed(sdk_, L"BeaconCore", "ProcessMessage")[0]["enter"].get<long long>(),
            CallsNamed(sdk_, L"ROZK", "ProcessMessage")[0]["enter"].get<long long>());

  EXPECT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "ROZK.Closed"}, {"remove", true}}));
  const std::string second = Open();
  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", second}}));
  EXPECT_EQ(1u, Received(sdk_, L"ROZK").size());
  EXPECT_EQ(2u, Received(sdk_, L"BeaconCore").size());
}

TEST_F(SiblingLibraries, TheHostsBeaconStateAndTheOssivoQuestion) {
  EXPECT_EQ(9, Send("IsBeaconEnabledForOssivo", json::object()));
  const std::string id = Open();
  EXPECT_EQ(3, Send("InternalMessageEnableBeacon", {{"session_id", "unknown"}, {"enable", true}}));
  EXPECT_EQ(0, Send("InternalMessageEnableBeacon",
                    {{"session_id", id}, {"enable", true}, {"_moreData", {{"doNotUseOssivo", true}}}}));
  auto beacon = Received(sdk_, L"BeaconCore");
  ASSERT_EQ(1u, beacon.size());
  EXPECT_EQ("InternalMessage", beacon[0].first);
  EXPECT_EQ("sdkPath", beacon[0].second["_msg"]);
  EXPECT_EQ("ZelSDKCore", beacon[0].second["name"]);
  EXPECT_EQ(FilePath(sdk_), FilePath(beacon[0].second["path"].get<std::string>()));
  EXPECT_EQ(9, Send("IsBeaconEnabledForOssivo", json::object()));
  EXPECT_EQ(0, Send("IsBeaconEnabledForOssivo", {{"anySession", false}}));
  // Switched off by the host: nothing more is sent.
  EXPECT_EQ(0, Send("InternalMessageEnableBeacon", {{"session_id", id}, {"enable", false}}));
  EXPECT_EQ(9, Send("IsBeaconEnabledForOssivo", {{"anySession", true}}));
  EXPECT_EQ(1u, Received(sdk_, L"BeaconCore").size());
}

TEST_F(SiblingLibraries, TheHostsProductGetsBeaconByItselfUntilItsSessionEnds) {
  const std::string id = Open();
  ASSERT_EQ(0, Send("SetHostProduct", {{"session_id", id}}));
  ASSERT_EQ(0, Send("FlushEvent", json::object()));
  ASSERT_TRUE(WaitFor([&] { return Received(sdk_, L"BeaconCore").size() >= 2; }));
  auto beacon = Received(sdk_, L"BeaconCore");
  EXPECT_EQ((std::vector<std::string>{"EnableBeacon", "InternalMessage"}), Names(beacon));
  EXPECT_EQ(json({{"session_id", id}, {"enable", true}, {"_sdk_api_version", "7.0.4.0"}}), beacon[0].second);
  EXPECT_EQ(0, Send("IsBeaconEnabledForOssivo", json::object()));
  EXPECT_NE(std::string::npos, LogText().find("OnSetHostProduct: autoEnableKOS session=" + id + " plc=Demo build=1.0.0"));

  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", id}}));
  beacon = Received(sdk_, L"BeaconCore");
  ASSERT_EQ(3u, beacon.size());
  EXPECT_EQ("EnableBeacon", beacon[2].first);
  EXPECT_EQ(false, beacon[2].second["enable"]);
  EXPECT_EQ(id, beacon[2].second["session_id"]);
}

TEST_F(SiblingLibraries, ABeaconCoreThatRefusesLeavesTheSessionWithoutBeacon) {
  Control(L"BeaconCore", {{"messages", {{"EnableBeacon", {{"returnCode", 5}}}}}});
  const std::string id = Open();
  ASSERT_EQ(0, Send("SetHostProduct", {{"session_id", id}}));
  ASSERT_EQ(0, Send("FlushEvent", json::object()));
  ASSERT_TRUE(WaitFor([&] { return !Received(sdk_, L"BeaconCore").empty(); }));
  EXPECT_EQ(9, Send("IsBeaconEnabledForOssivo", {{"anySession", true}}));
  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", id}}));
  EXPECT_EQ((std::vector<std::string>{"EnableBeacon"}), Names(Received(sdk_, L"BeaconCore")));
}

// A sibling that calls back into the library from inside a routed message, into a message that
// routes to that same sibling again, is served on the same thread.
TEST_F(SiblingLibraries, ASiblingMayCallBackIntoTheLibrary) {
  const std::string ending = Open("Ending");
  const std::string staying = Open("Staying");
  Control(L"BeaconCore", {{"messages",
                           {{"Closed",
                             {{"callback",
                               {{"name", "InternalMessageEnableBeacon"},
                                {"data", {{"session_id", staying}, {"enable", true}}}}}}}}}});
  ASSERT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "BeaconCore.Closed"}}));
  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", ending}}));
  // The inner "InternalMessage" was answered while "Closed" was still running.
  EXPECT_EQ((std::vector<std::string>{"InternalMessage", "Closed"}), Names(Received(sdk_, L"BeaconCore")));
  EXPECT_EQ(0, Send("IsBeaconEnabledForOssivo", json::object()));
}

// A name without a module is this library's own: its message is handled in-process, without
// loading, pinning or initializing the library a second time.
TEST_F(SiblingLibraries, AMessageForThisLibraryIsHandledInProcess) {
  ASSERT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "GetSessionId"}}));
  const std::string id = Open();
  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", id}}));
  const std::string log = LogText();
  // The host never sent it: this is the listener's message, handled once.
  const size_t handled = log.find("ProcessMessage_ZelSDKCore: msg: 'GetSessionId'");
  ASSERT_NE(std::string::npos, handled);
  EXPECT_EQ(std::string::npos, log.find("ProcessMessage_ZelSDKCore: msg: 'GetSessionId'", handled + 1));
  EXPECT_NE(std::string::npos, log.find("(this module)"));
  // The host's own call came before logging was raised; one made by the library itself would show.
  EXPECT_EQ(std::string::npos, log.find("Initialize_ZelSDKCore called"));
  ASSERT_EQ(0u, core_->Finalize());
  ASSERT_TRUE(core_->Unload());
  EXPECT_TRUE(WaitFor([&] { return GetModuleHandleW(CorePath().c_str()) == nullptr; }));
}

TEST_F(SiblingLibraries, FreeLibraryAfterFinalizeLeavesNoSiblingLoaded) {
  ASSERT_EQ(0, Send("EventListener", {{"eventName", "OnUnInitialize"}, {"callback", "ROZK.Closed"}}));
  const std::string id = Open();
  ASSERT_EQ(0, Send("InternalMessageEnableBeacon", {{"session_id", id}, {"enable", true}}));
  ASSERT_EQ(0, Send("UnInitialize", {{"session_id", id}}));
  ASSERT_TRUE(GetModuleHandleW(SiblingPath(L"BeaconCore").c_str()));
  ASSERT_TRUE(GetModuleHandleW(SiblingPath(L"ROZK").c_str()));
  ASSERT_EQ(0u, core_->Finalize());
  for (const wchar_t* name : {L"BeaconCore", L"ROZK"}) {
    EXPECT_EQ(nullptr, GetModuleHandleW(SiblingPath(name).c_str()));
    EXPECT_EQ(1u, CallsNamed(sdk_, name, "Finalize").size());
  }
  ASSERT_TRUE(core_->Unload());
  EXPECT_TRUE(WaitFor([&] { return GetModuleHandleW(CorePath().c_str()) == nullptr; }));
}

TEST_F(SiblingLibraries, FreeLibraryWithoutFinalizeLetsTheSiblingsGoToo) {
  const std::set<DWORD> before = ProcessThreads();
  const std::string id = Open();
  ASSERT_EQ(0, Send("InternalMessageEnableBeacon", {{"session_id", id}, {"enable", true}}));
  ASSERT_TRUE(GetModuleHandleW(SiblingPath(L"BeaconCore").c_str()));
  // The worker and the notification window each hold the library while they run; disabling
  // ends both (the session stays open and is closed by the unload).
  ASSERT_EQ(0, Send("DisableZEL", json::object()));
  ASSERT_TRUE(WaitFor([&] {
    for (DWORD thread : ProcessThreads()) {
      if (!before.count(thread)) return false;
    }
    return true;
  }));
  ASSERT_TRUE(core_->Unload());
  EXPECT_TRUE(WaitFor([&] { return GetModuleHandleW(CorePath().c_str()) == nullptr; }));
  EXPECT_EQ(nullptr, GetModuleHandleW(SiblingPath(L"BeaconCore").c_str()));
  EXPECT_EQ(1u, CallsNamed(sdk_, L"BeaconCore", "Finalize").size());
}

// A host that loads the library from argv[1], gets BeaconCore loaded and ends its process
// without finalizing.
ZEL_CHILD_MODE(sibling_exit_without_finalize) {
  if (argc < 2) return 90;
  ProfileScope profile;
  std::string folder = argv[1];
  CoreLibrary core(std::wstring(folder.begin(), folder.end()) + L"\\ZelSDKCore.dll");
  if (!core.ok() || core.Initialize() != 0) return 91;
  json reply = core.Send("Initialize", TestProduct());
  const std::string id = reply.value("session_id", std::string());
  if (CoreLibrary::Code(core.Send("InternalMessageEnableBeacon", {{"session_id", id}, {"enable", true}})) != 0) {
    return 92;
  }
  ExitProcess(0);
  return 0;
}

// At process end the siblings may be detached before this library: none is called into then.
TEST_F(SiblingLibraries, AProcessThatEndsWithoutFinalizeCallsIntoNoSibling) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --zel-child=sibling_exit_without_finalize \"" + sdk_ + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Get(), 60000));
  DWORD code = 1;
  GetExitCodeProcess(process.Get(), &code);
  EXPECT_EQ(0u, code);
  json calls = SiblingCalls(sdk_, L"BeaconCore");
  EXPECT_EQ(1u, CallsNamed(sdk_, L"BeaconCore", "ProcessMessage").size()) << calls.dump();
  EXPECT_TRUE(CallsNamed(sdk_, L"BeaconCore", "Finalize").empty()) << calls.dump();
}

}  // namespace
}  // namespace zel::test
