// Tests of the testing manager and its hooks.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/common/Task.h"
#include "core/testing/TestingCallbackAddress.h"
#include "core/testing/TestingCaptureScope.h"
#include "core/testing/TestingFiles.h"
#include "core/testing/TestingManager.h"
#include "core/testing/TestingOutputScope.h"
#include "foundation/SingletonManager.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

int SomeHostFunction(int value) { return value + 1; }
int g_someHostData = 7;
const char kSomeHostText[] = "text";

u64 AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The hooks take the task; these run them on a task made of a command number and params.
int PrepareTask(i32 command, JsonValue& params, bool wait) {
  Task task(static_cast<TaskCommand>(command), JsonValue());
  task.params = std::move(params);
  int result = TestingManager::PrepareTask(task, wait);
  params = std::move(task.params);
  return result;
}

int RunTestingCallback(i32 command, const JsonValue& params) {
  Task task(static_cast<TaskCommand>(command), params);
  return TestingManager::RunTestingCallback(task);
}

TEST(TestingCallbackAddress, OnlyCodeOfALoadedModuleIsAccepted) {
  auto heap = std::make_unique<int>(1);
  int stack = 0;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  struct Case {
    const char* what;
    u64 address;
    bool accepted;
  };
  const Case cases[] = {
      {"function of the exe", AddressOf(reinterpret_cast<const void*>(&SomeHostFunction)), true},
      {"function of kernel32",
       AddressOf(reinterpret_cast<const void*>(GetProcAddress(kernel, "GetTickCount"))), true},
      {"global data", AddressOf(&g_someHostData), false},
      {"read-only data", AddressOf(kSomeHostText), false},
      {"module header", AddressOf(kernel), false},
      {"heap", AddressOf(heap.get()), false},
      {"stack", AddressOf(&stack), false},
      {"null", 0, false},
      {"small number", 0x1234, false},
      {"beyond user space", 0xFFFFFFFFFFFF0000ull, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsExecutableModuleAddress(c.address)) << c.what;
  }
}

TEST(TestingFileName, PlainNamesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"0c3a6c3e-1111-2222-3333-444455556666_i5", true},
      {"S_1.json", true},
      {"", false},
      {"..", false},
      {"..\\evil", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:evil", false},
      {"file.json:stream", false},
      {"tab\there", false},
      {"a*b", false},
      {"CON", false},
      {"nul.json", false},
      {"COM1", false},
      {"lpt9.txt", false},
      {"COM10", true},
      {"CONSOLE", true},
      {"trailingdot.", false},
      {"x..y", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(plain, IsPlainFileName(name)) << name;
}


// ---- The manager ----------------------------------------------------------------------------

// Test files go to a data folder of the test's own.
std::wstring g_dataFolder;
FilePath TestDataDirectory() { return FilePath(g_dataFolder); }

struct Delivery {
  std::string data;
  std::string extra;
  void* userData = nullptr;
};
std::vector<Delivery> g_deliveries;
int g_callbackResult = 0;

int RecordJson(const JsonValue& data, void* userData, const JsonValue& extra) {
  g_deliveries.push_back({data.ToText().ToString(), extra.ToText().ToString(), userData});
  return g_callbackResult;
}

int RecordText(const char* data, void* userData, const char* extra) {
  g_deliveries.push_back({data, extra, userData});
  return g_callbackResult;
}

std::string Hex(const void* pointer) {
  char text[32];
  snprintf(text, sizeof(text), "%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

JsonValue Json(const char* text) {
  JsonValue value;
  value.Parse(text);
  return value;
}

// A product whose key is "Line&1&M&B".
JsonValue ProductParams(const char* command) {
  JsonValue params = Json(R"({"product_line_name":"Line","product_release_id":"1",
                              "product_master_id":"M","product_build_id":"B"})");
  params["_command"] = command;
  return params;
}
const char kKey[] = "Line&1&M&B";

class TestingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dataFolder = temp_.path();
    g_deliveries.clear();
    g_callbackResult = 0;
  }
  void TearDown() override {
    TestingManager::SetCaptureTarget(nullptr);
    TestingManager::TestingModeFlags(0, 3);
    TestingManager::GetInstance(kSingletonRelease);
  }
  void SetCallback(const char* productId = "") {
    JsonValue input;
    input["product_id"] = productId;
    input["callback"] = Hex(reinterpret_cast<const void*>(&RecordJson));
    input["pUserData"] = "abc";
    ASSERT_EQ(0, TestingManager::SetTestingCallback(input));
  }
  void SetFlags(const char* json) { ASSERT_EQ(0, TestingManager::SetTestingFlags(Json(json))); }
  void WriteTestFile(const std::wstring& name, const std::string& content) {
    CreateDirectoryW(temp_.Join(L"TEST_JSON").c_str(), nullptr);
    std::ofstream(std::filesystem::path(temp_.Join(L"TEST_JSON\\" + name))) << content;
  }
  bool TestFileExists(const std::wstring& name) {
    return GetFileAttributesW(temp_.Join(L"TEST_JSON\\" + name).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
  }
  TestingEntry EntryFor(const std::string& key) {
    TestingEntry entry;
    TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly);
    if (manager) manager->CopyEntry(key, entry);
    return entry;
  }

  test::TempDir temp_;
  test::ScopedSeam<TestingFileApi> files_{&SetTestingFileApiForTesting,
                                          {&TestDataDirectory, nullptr, nullptr}};
};

TEST_F(TestingManagerTest, SetTestingFlagsTable) {
  struct Case {
    const char* input;
    int result;
    bool manager;        // a manager with entries afterwards
    const char* entry;   // product id of the entry that holds the flags
    const char* flags;   // the stored flags, as JSON; null: none
    u64 modeBits;
  };
  const Case cases[] = {
      {R"({})", 3, false, "", nullptr, 0},
      // Defaults are dropped: nothing stored, no manager.
      {R"({"Testing_EnableUpload":true,"Testing_EnableCallback":false,
           "Testing_EnableWhitelistDownload":true,"_sdk_api_version":"7.0.4.0"})",
       0, false, "", nullptr, 0},
      {R"({"Testing_EnableUpload":false})", 0, true, "", R"({"Testing_EnableUpload":false})", 0},
      // "Testing_BlockOptin" alone flips the bit and stores nothing.
      {R"({"Testing_BlockOptin":true})", 0, false, "", nullptr, 1},
      {R"({"Testing_BlockOptin":true,"Testing_EnableCallback":true})", 0, true, "",
       R"({"Testing_EnableCallback":true})", 1},
      // A "product_id" names the entry, and the folder flag keeps its text.
      {R"({"product_id":"P1","Testing_WhitelistFolder":"C:\\wl","Testing_EnableUpload":true})", 0,
       true, "P1", R"({"Testing_WhitelistFolder":"C:\\wl"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TearDown();
    EXPECT_EQ(c.result, TestingManager::SetTestingFlags(Json(c.input)));
    EXPECT_EQ(c.manager, TestingManager::IsTesting() && TestingManager::GetInstance(1) &&
                             TestingManager::GetInstance(1)->HasEntries());
    EXPECT_EQ(c.modeBits, TestingManager::TestingModeFlags(0, 0));
    TestingEntry entry = EntryFor(c.entry);
    if (c.flags) {
      EXPECT_EQ(Json(c.flags), entry.flags) << entry.flags.ToText().ToString();
    } else {
      EXPECT_TRUE(entry.flags.IsNull()) << entry.flags.ToText().ToString();
    }
  }
}

TEST_F(TestingManagerTest, ProductEntryOverTheGeneralOne) {
  SetFlags(R"({"Testing_EnableUpload":false})");
  SetFlags(R"({"product_id":"Line&1&M&B","Testing_EnableCallback":true})");
  EXPECT_EQ(Json(R"({"Testing_EnableCallback":true})"), EntryFor(kKey).flags);
  EXPECT_EQ(Json(R"({"Testing_EnableUpload":false})"), EntryFor("Other&1&M&B").flags);
  // Every product without an entry of its own carries the general flags.
  JsonValue params = ProductParams("TrackEvent");
  params["product_line_name"] = "Other";
  EXPECT_EQ(2, PrepareTask(4, params, false));
  EXPECT_EQ(Json(R"({"Testing_EnableUpload":false})"), params.GetMember("_testingFlags"));
}

TEST_F(TestingManagerTest, ClearedEntriesKeepTheManagerButEndTesting) {
  SetFlags(R"({"Testing_EnableUpload":false})");
  TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly);
  ASSERT_NE(nullptr, manager);
  EXPECT_TRUE(TestingManager::IsTesting());
  SetFlags(R"({"Testing_EnableUpload":true})");
  // A worker holding the pointer must still find a live object.
  EXPECT_EQ(manager, TestingManager::GetInstance(kSingletonGetOnly));
  EXPECT_FALSE(manager->HasEntries());
  EXPECT_FALSE(TestingManager::IsTesting());
  JsonValue params = ProductParams("TrackEvent");
  EXPECT_EQ(2, PrepareTask(4, params, false));
  EXPECT_FALSE(params.HasMember("_testingFlags"));
}

TEST_F(TestingManagerTest, CallbackHexadecimalTable) {
  std::string code = Hex(reinterpret_cast<const void*>(&RecordJson));
  std::string upper = code;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {code, true},
      {upper, true},
      {code + " and more", true},  // text after the number is ignored
      {"  " + code, true},          // leading blanks are skipped
      {"", false},
      {"zz", false},
      {"0", false},
      {Hex(&g_callbackResult), false},  // data, not code
      {"1234", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    JsonValue input;
    input["callback"] = c.text;
    input["pUserData"] = "ff";
    EXPECT_EQ(0, TestingManager::SetTestingCallback(input));
    TestingEntry entry = EntryFor("");
    EXPECT_EQ(c.accepted ? reinterpret_cast<void*>(&RecordJson) : nullptr, entry.callback);
    if (c.accepted) {
      EXPECT_EQ(reinterpret_cast<void*>(0xff), entry.userData);
      EXPECT_FALSE(entry.raw);
    }
  }
}

TEST_F(TestingManagerTest, RawCallbackGetsTextsAndItsOrigin) {
  JsonValue input;
  input["_rawCallback"] = Hex(reinterpret_cast<const void*>(&RecordText));
  input["pUserData"] = "10";
  input["_callbackOrg"] = "host-org";
  ASSERT_EQ(0, TestingManager::SetTestingCallback(input));
  SetFlags(R"({"Testing_EnableCallback":true})");
  JsonValue params = ProductParams("TrackEvent");
  params["_file"] = "S_5";
  ASSERT_EQ(0, PrepareTask(4, params, false));
  WriteTestFile(L"S_5.json", R"({"sent":true})");
  g_callbackResult = 42;
  EXPECT_EQ(42, RunTestingCallback(4, params));
  ASSERT_EQ(1u, g_deliveries.size());
  EXPECT_EQ(Json(R"({"sent":true})"), Json(g_deliveries[0].data.c_str()));
  JsonValue extra = Json(g_deliveries[0].extra.c_str());
  EXPECT_EQ("host-org", extra.GetMember("_callbackOrg").AsString());
  EXPECT_EQ(reinterpret_cast<void*>(0x10), g_deliveries[0].userData);
  EXPECT_FALSE(TestFileExists(L"S_5.json"));
}

// name, number, whether a callback covers it
struct CommandCase {
  const char* name;
  i32 number;
  int expected;
};
const CommandCase kCommands[] = {
    {"Initialize", 1, 0},
    {"UnInitialize", 2, 0},
    {"IsCollectionEnabled", 3, 8},
    {"TrackEvent", 4, 0},
    {"SetUserInformation", 5, 2},
    {"SetGroupInformation", 6, 2},
    {"OnCrash", 7, 0},
    {"SetHostProduct", 8, 2},
    {"Update", 9, 2},
    {"HeartBeat", 10, 2},
    {"ActiveIdleUploadDurationReached", 11, 0},
    {"SetInstallerMode", 12, 2},
    {"CloseOpenSessions", 13, 2},
    {"SyncUserConsent", 14, 2},
    {"UpdateLiFlow", 15, 2},
    {"UpdateLiData", 16, 0},
    {"SetDADialogShown", 17, 0},
    {"SetOptedIn", 18, 0},
    {"UpdateEntitlement", 19, 2},
    {"TestingCallbackDone", 20, 2},
    {"WaitDone", 21, 2},
    {"SetCloseTimeoutOnProductClose", 22, 2},
    {"LaunchClientService", 23, 2},
    {"TrackAPI", 24, 0},
    {"SetLineageInformation", 25, 2},
    {"InternalMessage", 26, 2},
};

TEST_F(TestingManagerTest, PrepareTaskOverAllCommands) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true,"Testing_EnableUpload":false})");
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.name);
    JsonValue params = ProductParams(c.name);
    EXPECT_EQ(c.expected, PrepareTask(c.number, params, false));
    // Flags travel only with covered commands; only 0 asks for the callback.
    EXPECT_EQ(c.expected != 2, params.HasMember("_testingFlags"));
    EXPECT_EQ(c.expected == 0 ? "TestingCallbackDone" : "",
              params.GetMember("_callback").AsString());
    EXPECT_EQ(c.expected == 0 ? "WaitDone" : "", params.GetMember("_callback_done").AsString());
  }
}

TEST_F(TestingManagerTest, PrepareTaskResultsWithoutCallbackOrFlags) {
  JsonValue params = ProductParams("TrackEvent");
  // No manager: 2, and a waited task still asks for WaitDone.
  EXPECT_EQ(2, PrepareTask(4, params, true));
  EXPECT_EQ("WaitDone", params.GetMember("_callback").AsString());
  // Callback flag on but no callback and no capture: 1.
  SetFlags(R"({"Testing_EnableCallback":true})");
  params = ProductParams("TrackEvent");
  EXPECT_EQ(1, PrepareTask(4, params, true));
  EXPECT_EQ("WaitDone", params.GetMember("_callback").AsString());
  EXPECT_TRUE(params.HasMember("_testingFlags"));
  // A callback but the callback flag off: 2, flags still travel.
  SetCallback();
  SetFlags(R"({"Testing_EnableUpload":false})");
  params = ProductParams("TrackEvent");
  EXPECT_EQ(2, PrepareTask(4, params, false));
  EXPECT_EQ(Json(R"({"Testing_EnableUpload":false})"), params.GetMember("_testingFlags"));
}

TEST_F(TestingManagerTest, RunTestingCallbackDeliversBaseFileAndRetries) {
  struct Case {
    const char* command;
    i32 number;
    std::vector<std::string> present;    // suffixes of the test files written
    std::vector<std::string> delivered;  // in delivery order
  };
  const Case cases[] = {
      {"Initialize", 1, {"", "_1", "_2", "_3"}, {"", "_1", "_2", "_3"}},
      {"Initialize", 1, {"", "_1", "_3"}, {"", "_1", "_3"}},  // a missing retry is skipped
      {"UnInitialize", 2, {"", "_1", "_2", "_3"}, {"", "_1", "_2"}},
      {"OnCrash", 7, {"", "_1", "_2", "_3"}, {"", "_1", "_2"}},
      {"TrackEvent", 4, {"", "_1"}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::to_string(c.present.size()));
    TearDown();
    SetUp();
    SetCallback();
    SetFlags(R"({"Testing_EnableCallback":true})");
    for (const std::string& suffix : c.present) {
      WriteTestFile(L"S_i9" + std::wstring(suffix.begin(), suffix.end()) + L".json",
                    R"({"f":")" + suffix + R"("})");
    }
    JsonValue params = ProductParams(c.command);
    params["_file"] = "S_i9";
    ASSERT_EQ(0, PrepareTask(c.number, params, false));
    RunTestingCallback(c.number, params);
    ASSERT_EQ(c.delivered.size(), g_deliveries.size());
    for (size_t i = 0; i < c.delivered.size(); ++i) {
      EXPECT_EQ(c.delivered[i], Json(g_deliveries[i].data.c_str()).GetMember("f").AsString());
      std::string file = Json(g_deliveries[i].extra.c_str()).GetMember("_file").AsString();
      EXPECT_NE(std::string::npos, file.find("TEST_JSON\\S_i9" + c.delivered[i] + ".json"))
          << file;
      EXPECT_EQ(reinterpret_cast<void*>(0xabc), g_deliveries[i].userData);
    }
    // A delivered file is removed; one that was not asked for stays.
    for (const std::string& suffix : c.present) {
      bool delivered = std::find(c.delivered.begin(), c.delivered.end(), suffix) !=
                       c.delivered.end();
      EXPECT_EQ(!delivered,
                TestFileExists(L"S_i9" + std::wstring(suffix.begin(), suffix.end()) + L".json"))
          << suffix;
    }
  }
}

TEST_F(TestingManagerTest, MissingBaseFileStillCallsWithEmptyData) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true,"Testing_EnableCallback_JsonUser":true})");
  WriteTestFile(L"S_2.json.user", R"({"user":1})");
  JsonValue params = ProductParams("TrackEvent");
  params["_file"] = "S_2";
  ASSERT_EQ(0, PrepareTask(4, params, false));
  RunTestingCallback(4, params);
  ASSERT_EQ(2u, g_deliveries.size());
  EXPECT_EQ(1, Json(g_deliveries[0].data.c_str()).GetMember("user").AsInt());
  EXPECT_TRUE(Json(g_deliveries[1].data.c_str()).IsNull());
  EXPECT_FALSE(TestFileExists(L"S_2.json.user"));
}

TEST_F(TestingManagerTest, UnsafeFileNameReadsAndDeletesNothing) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true})");
  std::ofstream(std::filesystem::path(temp_.Join(L"victim.json"))) << R"({"secret":1})";
  JsonValue params = ProductParams("TrackEvent");
  params["_file"] = "..\\victim";
  ASSERT_EQ(0, PrepareTask(4, params, false));
  RunTestingCallback(4, params);
  ASSERT_EQ(1u, g_deliveries.size());
  EXPECT_TRUE(Json(g_deliveries[0].data.c_str()).IsNull());
  EXPECT_EQ("", Json(g_deliveries[0].extra.c_str()).GetMember("_file").AsString());
  EXPECT_TRUE(GetFileAttributesW(temp_.Join(L"victim.json").c_str()) != INVALID_FILE_ATTRIBUTES);
}

TEST_F(TestingManagerTest, QueuedClientServiceDataComesBeforeFiles) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true})");
  WriteTestFile(L"S_3.json", R"({"from":"file"})");
  JsonValue params = ProductParams("TrackEvent");
  params["_file"] = "S_3";
  ASSERT_EQ(0, PrepareTask(4, params, false));
  {
    TestingOutputScope scope(kKey);
    JsonValue reply = Json(R"({"_callback":"TestingCallbackDone","note":"n"})");
    reply["data"] = ProductParams("TrackEvent");
    reply["data"]["from"] = "service";
    EXPECT_EQ(0, TestingManager::AddCallbackTestingData(reply));
    RunTestingCallback(4, params);
  }
  ASSERT_EQ(1u, g_deliveries.size());
  EXPECT_EQ("service", Json(g_deliveries[0].data.c_str()).GetMember("from").AsString());
  JsonValue extra = Json(g_deliveries[0].extra.c_str());
  EXPECT_EQ("n", extra.GetMember("note").AsString());
  EXPECT_FALSE(extra.HasMember("data"));
  // Delivered from the queue, the file is removed all the same.
  EXPECT_FALSE(TestFileExists(L"S_3.json"));
  // With the scope gone nothing is waiting for data.
  JsonValue late = Json(R"({"_callback":"TestingCallbackDone"})");
  late["data"] = ProductParams("TrackEvent");
  EXPECT_EQ(2, TestingManager::AddCallbackTestingData(late));
}

TEST_F(TestingManagerTest, EndOfAnEarlierScopeLeavesTheLaterOnesArray) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true})");
  JsonValue reply = Json(R"({"x":1})");
  reply["data"] = ProductParams("TrackEvent");
  auto first = std::make_unique<TestingOutputScope>(kKey);
  TestingOutputScope second(kKey);
  first.reset();
  EXPECT_EQ(0, TestingManager::AddCallbackTestingData(reply));
}

// The worker appends what the client service returns while the waiting host thread takes it.
TEST_F(TestingManagerTest, QueuedDataAddedAndTakenFromTwoThreads) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true})");
  TestingOutputScope scope(kKey);
  TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly);
  ASSERT_NE(nullptr, manager);
  constexpr int kItems = 2000;
  JsonValue item = ProductParams("TrackEvent");
  std::thread worker([&] {
    for (int i = 0; i < kItems; ++i) manager->AddTestingData(kKey, item);
  });
  int taken = 0;
  ULONGLONG end = GetTickCount64() + 10000;
  while (taken < kItems && GetTickCount64() < end) {
    JsonValue got;
    if (manager->TakeTestingData(kKey, got)) {
      EXPECT_EQ(item, got);
      ++taken;
    }
  }
  worker.join();
  EXPECT_EQ(kItems, taken);
}

TEST_F(TestingManagerTest, EventAsTestingDataNeedsBothFlags) {
  SetCallback();
  SetFlags(R"({"Testing_EnableCallback":true})");
  TestingOutputScope scope(kKey);
  JsonValue event = ProductParams("TrackEvent");
  event["_testingFlags"] = Json(R"({"Testing_EnableCallback":true})");
  EXPECT_EQ(2, TestingManager::AddEventAsTestingData(event));
  event["_testingFlags"]["Testing_EnableCallback_JsonUser"] = true;
  EXPECT_EQ(0, TestingManager::AddEventAsTestingData(event));
}

TEST_F(TestingManagerTest, CaptureWithoutCallbackFillsCallbackData) {
  SetFlags(R"({"Testing_EnableCallback":true})");
  WriteTestFile(L"S_4.json", R"({"captured":true})");
  JsonValue input = Json(R"({"_testingCallback":1,"event_name":"e"})");
  JsonValue reply;
  {
    TestingCaptureScope capture(input, reply);
    EXPECT_EQ(0, capture.result());
    EXPECT_FALSE(input.HasMember("_testingCallback"));
    JsonValue params = ProductParams("TrackEvent");
    params["_file"] = "S_4";
    ASSERT_EQ(0, PrepareTask(4, params, false));
    RunTestingCallback(4, params);
  }
  const JsonValue& list = reply.GetMember("_callbackData");
  ASSERT_EQ(1, list.Size()) << reply.ToText().ToString();
  EXPECT_TRUE(list.At(0).GetMember("data").GetMember("captured").AsBool());
  std::string file = list.At(0).GetMember("extra").GetMember("_file").AsString();
  EXPECT_NE(std::string::npos, file.find("S_4.json")) << file;
}

TEST_F(TestingManagerTest, CaptureTargetDoesNotSurviveItsMessage) {
  SetFlags(R"({"Testing_EnableCallback":true})");
  {
    auto reply = std::make_unique<JsonValue>();
    JsonValue input = Json(R"({"_testingCallback":true})");
    TestingCaptureScope capture(input, *reply);
    EXPECT_EQ(reply.get(), TestingManager::GetCaptureTarget());
    // The message queues nothing covered; its reply goes away with it.
  }
  EXPECT_EQ(nullptr, TestingManager::GetCaptureTarget());
  // A later task on this thread finds no collector to write through.
  JsonValue params = ProductParams("TrackEvent");
  EXPECT_EQ(1, PrepareTask(4, params, false));
}

TEST_F(TestingManagerTest, NestedMessageGivesTheOuterCaptureBack) {
  SetFlags(R"({"Testing_EnableCallback":true})");
  JsonValue outerInput = Json(R"({"_testingCallback":true})");
  JsonValue outerReply;
  TestingCaptureScope outer(outerInput, outerReply);
  {
    JsonValue innerInput = Json(R"({"a":1})");
    JsonValue innerReply;
    TestingCaptureScope inner(innerInput, innerReply);
    EXPECT_EQ(3, inner.result());
    EXPECT_EQ(&outerReply, TestingManager::GetCaptureTarget());
  }
  EXPECT_EQ(&outerReply, TestingManager::GetCaptureTarget());
}

TEST_F(TestingManagerTest, CaptureNeedsATestSetUp) {
  JsonValue input = Json(R"({"_testingCallback":true})");
  JsonValue reply;
  EXPECT_EQ(3, TestingManager::CaptureOutput(input, reply));
  EXPECT_FALSE(input.HasMember("_testingCallback"));
  EXPECT_EQ(nullptr, TestingManager::GetCaptureTarget());
  JsonValue plain = Json(R"({"a":1})");
  EXPECT_EQ(3, TestingManager::CaptureOutput(plain, reply));
}

TEST_F(TestingManagerTest, TestingModeFlagsOperations) {
  struct Step {
    u64 value;
    int op;
    u64 result;
  };
  const Step steps[] = {{0, 0, 0},  {1, 1, 1},  {4, 1, 5}, {4, 0, 4}, {2, 0, 0},
                        {0, 0, 5},  {1, 2, 4},  {9, 3, 9}, {0, 7, 9}, {0, 3, 0}};
  for (const Step& s : steps) {
    EXPECT_EQ(s.result, TestingManager::TestingModeFlags(s.value, s.op))
        << s.value << " op " << s.op;
  }
  EXPECT_FALSE(TestingManager::IsTesting());
  TestingManager::TestingModeFlags(TestingManager::TMF_BlockingOptin, 1);
  EXPECT_TRUE(TestingManager::IsTesting());
}

TEST(TestingFilterAccessors, Table) {
  JsonValue flags = Json(R"({"Testing_EnableWhitelistDownload":false,
                             "Testing_WhitelistFolder":"C:\\wl"})");
  EXPECT_TRUE(IsTestingWhitelistDownloadEnabled(JsonValue()));
  EXPECT_TRUE(IsTestingWhitelistDownloadEnabled(Json(R"({"x":1})")));
  EXPECT_FALSE(IsTestingWhitelistDownloadEnabled(flags));
  EXPECT_EQ("C:\\wl", GetTestingWhitelistFolder(flags));
  EXPECT_EQ("", GetTestingWhitelistFolder(JsonValue()));
  EXPECT_EQ("", GetTestingWhitelistFolder(Json(R"({"Testing_WhitelistFolder":true})")));
  EXPECT_TRUE(IsTestingWhitelistFolderChanged(flags, "C:\\other"));
  EXPECT_FALSE(IsTestingWhitelistFolderChanged(flags, "C:\\wl"));
  EXPECT_FALSE(IsTestingWhitelistFolderChanged(JsonValue(), "C:\\wl"));
  JsonValue event;
  event["_testingFlags"] = flags;
  EXPECT_EQ(flags, GetTestingFlags(event));
  EXPECT_TRUE(GetTestingFlags(Json(R"({"a":1})")).IsNull());
}

TEST_F(TestingManagerTest, TestJsonPathTable) {
  struct Case {
    const wchar_t* eventFile;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\u\\ZELSDK\\JSON\\x.json.user", L"C:\\u\\ZELSDK\\TEST_JSON\\x.json.rep"},
      {L"C:\\u\\zelsdk\\JSON\\Urgent\\x.json.user", L"C:\\u\\zelsdk\\TEST_JSON\\x.json.rep"},
      {L"C:\\u\\data\\JSON\\x.json.user", L"C:\\u\\data\\JSON\\TEST_JSON\\x.json.rep"},
      // Six levels up is too far: the event file's own folder.
      {L"C:\\ZELSDK\\a\\b\\c\\d\\e\\x.json.user", L"C:\\ZELSDK\\a\\b\\c\\d\\e\\TEST_JSON\\x.json.rep"},
      {L"x.json.user", temp_.path() + L"\\TEST_JSON\\x.json.rep"},
      {L"C:\\u\\ZELSDK\\JSON\\CON.json.user", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, GetTestJsonPath(FilePath(c.eventFile)).Value()) << c.eventFile;
  }
}

}  // namespace
}  // namespace zel
