// Smoke tests of the stand-in client service, driven through a raw pipe client so that they
// need nothing of the library.
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/tools/StandInProcess.h"

namespace zel::test {
namespace {

using nlohmann::json;

// One frame as the raw client reads it. ReadFrame fills the fields only after a frame passes its
// checks, so a failed read leaves the earlier values in place.
struct Reply {
  int type = -1;
  std::string id;
  std::string payload;
};

class ClientServiceTest : public ::testing::Test {
 protected:
  // Starts the stand-in with the given control and connects a raw client.
  void StartAndConnect(json control) {
    service_ = std::make_unique<StandInService>(temp_.path(), std::move(control));
    ASSERT_TRUE(service_->Start());
    ASSERT_TRUE(service_->WaitUntilReady());
    ASSERT_TRUE(client_.Connect(service_->PipeName())) << client_.lastError();
  }
  // Frame ids count up from 1 within a test, so the first event sent has TestFrameId(1). The
  // payload is indented by 4, and a test that compares recorded text has to dump it the same way.
  void Send(const json& event, int type = 0) {
    ASSERT_TRUE(client_.SendFrame(type, TestFrameId(++sent_), event.dump(4)));
  }
  bool Read(Reply& reply, DWORD timeoutMs = 3000) {
    return client_.ReadFrame(reply.type, reply.id, reply.payload, timeoutMs);
  }

  // The order of these members matters. They are destroyed in reverse, so the client closes its
  // pipe first, then the service process ends, and only then is the folder with its files removed.
  TempDir temp_;
  std::unique_ptr<StandInService> service_;
  RawPipeClient client_;
  int sent_ = 0;
};

TEST_F(ClientServiceTest, EchoesTheAckAsPlainFrameAndRecordsThePayload) {
  StartAndConnect(json::object());
  json event = {{"_command", "SetOptedIn"}, {"_ipc_ack", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"}};
  Send(event);
  Reply reply;
  ASSERT_TRUE(Read(reply));
  EXPECT_EQ(0, reply.type);
  EXPECT_EQ("1b4e28ba-2fa1-11d2-883f-0016d3cca427", reply.payload);
  EXPECT_EQ(36u, reply.id.size());
  // The record is a file written by another process, and the ack does not prove that the line is
  // there yet, so the check polls.
  ASSERT_TRUE(Eventually([&] { return service_->RecordedPayloads().size() == 1; }));
  EXPECT_EQ(event.dump(4), service_->RecordedPayloads()[0]);

  json cs = ReadJsonFile(service_->File(L"CS.json"));
  EXPECT_EQ(service_->pid(), cs["pid"].get<DWORD>());
  EXPECT_EQ("Running", cs["statusMessage"]);
  std::string path = cs["path"].get<std::string>();
  EXPECT_NE(std::string::npos, path.find("ZELClientService.exe")) << path;

  // Stop returns true only once the process has exited, so the status read next is the last one
  // the service wrote.
  ASSERT_TRUE(service_->Stop());
  EXPECT_EQ("Closing", ReadJsonFile(service_->File(L"CS.json"))["statusMessage"]);
}

TEST_F(ClientServiceTest, LateAckComesAfterItsDelay) {
  StartAndConnect({{"ack", "late"}, {"ackDelayMs", 500}});
  Send({{"_ipc_ack", "late-one"}});
  ULONGLONG start = GetTickCount64();
  Reply reply;
  ASSERT_TRUE(Read(reply));
  // The clock starts after Send returns and ticks coarsely, so the measured wait can fall somewhat
  // short of the configured 500 ms; 400 leaves room for that.
  EXPECT_GE(GetTickCount64() - start, 400u);
  EXPECT_EQ("late-one", reply.payload);
}

TEST_F(ClientServiceTest, NeverAcksWhenToldNot) {
  StartAndConnect({{"ack", "never"}});
  Send({{"_ipc_ack", "unanswered"}});
  Reply reply;
  EXPECT_FALSE(Read(reply, 600));
  // ReadFrame reports a timeout under its own code, which shows that the pipe stayed open and
  // silent rather than being closed.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), client_.lastError());
}

TEST_F(ClientServiceTest, GarbageBeforeAFrameIsSkipped) {
  StartAndConnect(json::object());
  // These two bytes go out as a write of their own with no header, so the service has to find the
  // start of the next frame by itself.
  ASSERT_TRUE(client_.SendBytes("xx"));
  Send({{"_ipc_ack", "after-garbage"}});
  Reply reply;
  ASSERT_TRUE(Read(reply));
  EXPECT_EQ("after-garbage", reply.payload);
}

TEST_F(ClientServiceTest, AnswersARequestWithAReplyOfTheSameId) {
  StartAndConnect(json::object());
  Send({{"question", 1}}, 1);
  Reply reply;
  ASSERT_TRUE(Read(reply));
  EXPECT_EQ(2, reply.type);
  // The request was the first frame of the test, hence id 1. A reply to a request carries type 2
  // and repeats that id, unlike the plain type 0 frame that carries an ack.
  EXPECT_EQ(TestFrameId(1), reply.id);
  EXPECT_EQ(0, json::parse(reply.payload)["_returnCode"]);
}

TEST_F(ClientServiceTest, WaitedTaskGetsWaitDone) {
  StartAndConnect(json::object());
  Send({{"_callback", "WaitDone"}, {"_command", "SyncUserConsent"}});
  Reply reply;
  ASSERT_TRUE(Read(reply));
  // The event asks for no ack, so the first frame to come back is already the callback. Comparing
  // parsed values leaves the reply's spacing out of the test.
  EXPECT_EQ(json({{"_callback", "WaitDone"}}), json::parse(reply.payload));
}

TEST_F(ClientServiceTest, TestingCallbackGetsTheDataThenWaitDone) {
  StartAndConnect(json::object());
  json event = {{"_callback", "TestingCallbackDone"},
                {"_callback_done", "WaitDone"},
                {"_testingFlags", {{"Testing_EnableCallback", true}}},
                {"product_line_name", "Line"}};
  Send(event);
  Reply first;
  Reply second;
  // The order is part of the contract: the frame with the data comes first, then the one named by
  // "_callback_done". The data frame holds the whole event under "data".
  ASSERT_TRUE(Read(first));
  ASSERT_TRUE(Read(second));
  json data = json::parse(first.payload);
  EXPECT_EQ("TestingCallbackDone", data["_callback"]);
  EXPECT_EQ(event, data["data"]);
  EXPECT_EQ("WaitDone", json::parse(second.payload)["_callback"]);
}

// Where the reply file of a waited task goes: the event's "_fileFullPath" decides, as the
// library's own lookup does; without it the data folder's TEST_JSON.
TEST(ClientServiceReplyFile, TableOfLocations) {
  struct Case {
    const wchar_t* dataLeaf;
    const wchar_t* fullPath;  // relative to the data folder's parent; null: none
    const wchar_t* expected;  // relative to the data folder's parent
  };
  // In the rows under a ZELSDK data folder the reply lands in TEST_JSON directly below that
  // folder, even when the event file sits deeper in JSON\Urgent. In the third row, with no such
  // folder name, TEST_JSON is made beside the event file.
  const Case cases[] = {
      {L"ZELSDK", L"ZELSDK\\JSON\\S_i1.json.user", L"ZELSDK\\TEST_JSON\\S_i1.json.rep"},
      {L"ZELSDK", L"ZELSDK\\JSON\\Urgent\\S_i1.json.user", L"ZELSDK\\TEST_JSON\\S_i1.json.rep"},
      {L"data", L"data\\JSON\\S_i1.json.user", L"data\\JSON\\TEST_JSON\\S_i1.json.rep"},
      {L"data", nullptr, L"data\\TEST_JSON\\S_i1.json.rep"},
      // A path outside the data folder is never written to.
      {L"data", L"elsewhere\\ZELSDK\\JSON\\S_i1.json.user", L"data\\TEST_JSON\\S_i1.json.rep"},
  };
  // Each row has its own folder and service, so a reply file left by one row cannot satisfy the
  // next.
  for (const Case& c : cases) {
    TempDir temp;
    std::wstring data = temp.Join(c.dataLeaf);
    StandInService service(data, {{"waitReply", "file"}});
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.WaitUntilReady());
    RawPipeClient client;
    ASSERT_TRUE(client.Connect(service.PipeName()));
    json event = {{"_callback", "WaitDone"}, {"_file", "S_i1"}};
    if (c.fullPath) {
      std::wstring full = temp.Join(c.fullPath);
      event["_fileFullPath"] = std::string(full.begin(), full.end());
    }
    ASSERT_TRUE(client.SendFrame(0, TestFrameId(1), event.dump()));
    EXPECT_TRUE(Eventually([&] { return PathExists(temp.Join(c.expected)); }))
        << std::string(c.expected, c.expected + wcslen(c.expected));
    EXPECT_FALSE(PathExists(temp.Join(L"elsewhere")));
  }
}

TEST_F(ClientServiceTest, TestFilesAreWrittenForEachSuffix) {
  StartAndConnect({{"testingReply", "files"},
                   {"waitReply", "none"},
                   {"testFileSuffixes", {"", "_1", "_2"}},
                   {"testFileUser", true}});
  Send({{"_callback", "TestingCallbackDone"}, {"_file", "S_i7"}, {"x", 1}});
  Send({{"_callback", "TestingCallbackDone"}, {"_file", "..\\escape"}});
  // Each suffix goes between the event's file name and ".json", so the empty one gives S_i7.json
  // and "_1" gives S_i7_1.json. "testFileUser" adds the .json.user file.
  for (const wchar_t* name : {L"S_i7.json", L"S_i7_1.json", L"S_i7_2.json", L"S_i7.json.user"}) {
    EXPECT_TRUE(Eventually([&] { return PathExists(temp_.Join(L"TEST_JSON\\") + name); }));
    EXPECT_EQ(1, ReadJsonFile(temp_.Join(L"TEST_JSON\\") + name)["x"]);
  }
  // Both events must have been received before the absence of the escaped file means anything.
  ASSERT_TRUE(Eventually([&] { return service_->RecordedPayloads().size() == 2; }));
  EXPECT_FALSE(PathExists(temp_.Join(L"escape.json")));
  EXPECT_FALSE(PathExists(temp_.Join(L"TEST_JSON\\..\\escape.json")));
}

TEST_F(ClientServiceTest, ConsentCommandsWriteTheConsentFiles) {
  StartAndConnect({{"userId", "u42"}});
  Send({{"_command", "SetOptedIn"},
        {"preferences", {{{"consentId", "TOLV_PUD_GO_TO_MARKET_DESKTOP"}, {"optIn", false}}}},
        {"_ipc_ack", "a1"}});
  Reply reply;
  // The ack serves as the barrier here: the consent files are read straight afterwards, without
  // polling.
  ASSERT_TRUE(Read(reply));
  EXPECT_EQ("u42", ReadJsonFile(temp_.Join(L"ui.json"))["user_id"]);
  json consent = ReadJsonFile(temp_.Join(L"UserConsent\\u42.json"));
  // The event names one consent, yet the file lists three. The first, which was not named, stays
  // null, while the last holds the false that was sent.
  ASSERT_EQ(3u, consent["preferences"].size());
  EXPECT_TRUE(consent["preferences"][0]["optIn"].is_null());
  EXPECT_EQ(false, consent["preferences"][2]["optIn"]);
  EXPECT_EQ(true, consent["userActionRequired"]);

  // This command asks for neither ack nor callback, so the next frame read belongs to the sync
  // that follows it.
  Send({{"_command", "SetDADialogShown"}, {"DialogShown", true}, {"OptIN", true}});
  Send({{"_command", "SyncUserConsent"}, {"_fetchConsentCopy", true}, {"locale", "fr_ca"},
        {"_callback", "WaitDone"}});
  ASSERT_TRUE(Read(reply));  // WaitDone comes after the files are written
  consent = ReadJsonFile(temp_.Join(L"UserConsent\\u42.json"));
  EXPECT_EQ(false, consent["userActionRequired"]);
  for (const auto& entry : consent["preferences"]) EXPECT_EQ(true, entry["optIn"]);
  // The locale was sent as "fr_ca"; both the file name and the "locale" value use the normalized
  // form "fr-CA".
  json copy = ReadJsonFile(temp_.Join(L"UserConsent\\fr-CA.json"));
  EXPECT_EQ("fr-CA", copy["locale"]);
  EXPECT_EQ(3u, copy["copies"].size());
}

TEST_F(ClientServiceTest, ConsentCopyForAnUnsafeLocaleIsRefused) {
  StartAndConnect(json::object());
  Send({{"_command", "SyncUserConsent"}, {"_fetchConsentCopy", true}, {"locale", "..\\..\\x"},
        {"_callback", "WaitDone"}});
  Reply reply;
  ASSERT_TRUE(Read(reply));
  // The sync itself still runs and writes ui.json; only the copy for this locale is left out.
  EXPECT_TRUE(PathExists(temp_.Join(L"ui.json")));
  EXPECT_FALSE(PathExists(temp_.Join(L"x.json")));
  // From the UserConsent folder, "..\..\x" would climb to the parent of the test's folder, so that
  // place is checked as well.
  EXPECT_FALSE(PathExists(temp_.Join(L"..\\x.json")));
}

TEST_F(ClientServiceTest, DisconnectsAfterTheConfiguredFrame) {
  StartAndConnect({{"disconnectAfterFrames", 2}});
  Send({{"_ipc_ack", "one"}});
  Reply reply;
  ASSERT_TRUE(Read(reply));
  Send({{"_ipc_ack", "two"}});
  EXPECT_FALSE(Read(reply));
  // Any code other than the timeout means that the read ended because the connection went away,
  // not because the service was slow.
  EXPECT_NE(static_cast<DWORD>(WAIT_TIMEOUT), client_.lastError());
  // A new connection is served again.
  RawPipeClient again;
  ASSERT_TRUE(again.Connect(service_->PipeName()));
  ASSERT_TRUE(again.SendFrame(0, TestFrameId(9), json({{"_ipc_ack", "three"}}).dump()));
  ASSERT_TRUE(again.ReadFrame(reply.type, reply.id, reply.payload));
  EXPECT_EQ("three", reply.payload);
}

TEST_F(ClientServiceTest, ExitsAfterTheConfiguredFrame) {
  StartAndConnect({{"exitAfterFrames", 1}});
  Send({{"_ipc_ack", "last"}});
  DWORD code = 0;
  // Nothing sets the stop event here; the process ends on its own and with its own exit code, 3.
  ASSERT_TRUE(service_->WaitForExit(5000, &code));
  EXPECT_EQ(3u, code);
  // The process is gone by now, so the record is final and needs no polling.
  EXPECT_EQ(1u, service_->RecordedPayloads().size());
  // This exit skips the closing step, so the status file keeps "Running", whereas a stop through
  // the event leaves "Closing".
  EXPECT_EQ("Running", ReadJsonFile(service_->File(L"CS.json"))["statusMessage"]);
}

TEST_F(ClientServiceTest, StopsReadingAfterTheConfiguredFrame) {
  StartAndConnect({{"stopReadingAfterFrames", 1}});
  Send({{"_ipc_ack", "read"}});
  Reply reply;
  // The ack shows that the service has handled the first frame, after which it reads no more.
  ASSERT_TRUE(Read(reply));
  // With nobody reading, the write stays pending until the 500 ms run out and SendBytes cancels
  // it.
  EXPECT_FALSE(client_.SendFrame(0, TestFrameId(2), "{}", 500));
  EXPECT_EQ(1u, service_->RecordedPayloads().size());
}

TEST(ClientServiceNoPipe, StatusFileWithoutAPipe) {
  TempDir temp;
  StandInService service(temp.path(), {{"noPipe", true}});
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitUntilReady());
  RawPipeClient client;
  // Readiness depends on CS.json alone, so WaitUntilReady passes without a pipe. Connect keeps
  // retrying for 300 ms and reports the error of its last attempt.
  EXPECT_FALSE(client.Connect(service.PipeName(), 300));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), client.lastError());
}

TEST(ClientServiceChannel, UnsafeChannelNameGetsNoPipe) {
  TempDir temp;
  StandInService service(temp.path(), {{"channel", "a\\b"}});
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitUntilReady());
  // The status file appears even though the channel name holds a backslash; the refusal shows only
  // in the service's log.
  EXPECT_NE(std::string::npos, ReadText(service.File(L"cs_service.log")).find("refused"));
}

}  // namespace
}  // namespace zel::test
