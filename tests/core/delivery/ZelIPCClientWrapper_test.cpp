// The client channel against the stand-in client service: the reply wait, the channel's
// rebuild after a disconnect, teardown with messages still queued, and the callbacks.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "core/common/LibraryLifetime.h"
#include "core/delivery/ZelCoreIPCClientWrapper.h"
#include "core/delivery/ZelIPCWrapperCallbacks.h"
#include "foundation/Logger.h"
#include "tests/core/DeliveryTestSupport.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using nlohmann::json;
using test::ElapsedMs;
using test::RecordingClient;

std::string Event(const std::string& name, const std::string& ack = std::string()) {
  json event = {{"event_name", name}};
  if (!ack.empty()) event["_ipc_ack"] = ack;
  return event.dump();
}

class ClientWrapperTest : public test::RoadTest {
 protected:
  std::unique_ptr<test::StandInService> StandIn(json control) {
    return test::StartStandIn(serviceFolder_.path(), std::move(control));
  }
  test::TempDir serviceFolder_;
};

TEST_F(ClientWrapperTest, AnEchoWithinTheWaitIsConsumedAndNotPassedOn) {
  auto service = StandIn({{"ack", "now"}});
  test::LogCapture log;
  RecordingClient client(service->channel());
  ASSERT_TRUE(client.Connect());
  const std::string ack = "ack-within";
  ElapsedMs elapsed;
  EXPECT_TRUE(client.Send(Event("consent", ack), &ack));
  EXPECT_LT(elapsed(), 3000);
  EXPECT_TRUE(log.Has(" Got reply: " + ack));
  EXPECT_EQ(std::vector<std::string>{Event("consent", ack)}, service->RecordedPayloads());
  // Nothing more comes that could reach the channel's own handler (bounded on purpose).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(client.Messages().empty());
}

// The wait runs on the fake clock.
TEST_F(ClientWrapperTest, NoEchoFailsAfterAboutThreeSeconds) {
  auto service = StandIn({{"ack", "never"}});
  test::FakeClock clock;
  test::LogCapture log;
  RecordingClient client(service->channel());
  ASSERT_TRUE(client.Connect());
  const std::string ack = "ack-never";
  const u64 start = clock.TickMs();
  EXPECT_FALSE(client.Send(Event("consent", ack), &ack));
  EXPECT_GE(clock.TickMs() - start, 3000u);
  EXPECT_LT(clock.TickMs() - start, 3500u);
  EXPECT_TRUE(log.Has(" Failed to wait for reply: " + ack));
  // The caller writes the event's file itself: nothing comes back at teardown.
  client.DestroyChannel();
  EXPECT_TRUE(client.Undelivered().empty());
}

// An echo after the wait is an ordinary message: the core channel hands it to the task
// manager, which refuses it as a callback it does not know. The wait passes on the fake
// clock at once; the echo comes a real second later.
TEST_F(ClientWrapperTest, ALateEchoReachesTheTaskManager) {
  auto service = StandIn({{"ack", "late"}, {"ackDelayMs", 1000}});
  test::FakeClock clock;
  test::LogCapture log;
  ZelCoreIPCClientWrapper client(service->channel());
  ASSERT_TRUE(client.Connect());
  const std::string ack = "ack-late";
  EXPECT_FALSE(client.Send(Event("consent", ack), &ack));
  EXPECT_TRUE(log.Has(" Failed to wait for reply: " + ack));
  EXPECT_TRUE(test::Eventually([&] { return log.Has("invalid _callback: " + ack); }, 5000));
}

TEST_F(ClientWrapperTest, ASecondArmedSendDoesNotWait) {
  auto service = StandIn({{"ack", "never"}});
  test::LogCapture log;
  RecordingClient client(service->channel());
  ASSERT_TRUE(client.Connect());
  const std::string first = "ack-first";
  std::atomic<bool> firstResult{true};
  std::thread waiting([&] { firstResult = client.Send(Event("one", first), &first); });
  ASSERT_TRUE(test::Eventually([&] { return service->RecordedPayloads().size() == 1; }, 2000));
  const std::string second = "ack-second";
  ElapsedMs elapsed;
  EXPECT_TRUE(client.Send(Event("two", second), &second));
  EXPECT_LT(elapsed(), 1000);
  EXPECT_TRUE(log.Has(" Another reply is already in progress: " + first));
  waiting.join();
  EXPECT_FALSE(firstResult.load());
}

// The peer's disconnect marks the channel; the next connect makes a new one (a new id) and
// reaches the stand-in again, which also shows the roles: this class's client is the IPC
// library's client end (role 1), the stand-in the server end.
TEST_F(ClientWrapperTest, AfterADisconnectTheNextConnectGetsANewChannel) {
  auto service = StandIn({{"disconnectAfterFrames", 1}});
  test::LogCapture log;
  RecordingClient client(service->channel());
  ASSERT_TRUE(client.Connect());
  EXPECT_STREQ("client", client.RoleName());
  const i32 firstId = client.Id();
  ASSERT_TRUE(client.Send(Event("first"), nullptr));
  const std::string disconnected = "ZelIPCWrapper_OnDisconnect - " + std::to_string(firstId);
  ASSERT_TRUE(test::Eventually([&] { return log.Has(disconnected); }, 3000));
  EXPECT_EQ(0, client.PendingCount());
  // The callback logs before it marks the channel: a connect just before the mark still finds
  // the old one.
  ASSERT_TRUE(test::Eventually([&] { return client.Connect() && client.Id() > firstId; }, 3000));
  ASSERT_TRUE(client.Send(Event("second"), nullptr));
  EXPECT_TRUE(test::Eventually([&] { return service->RecordedPayloads().size() == 2; }, 3000));
  EXPECT_TRUE(client.Undelivered().empty());
}

// A peer that stops reading: teardown waits until the oldest unwritten message has waited
// 3000 ms, no longer, and hands back, in order, every message that was never written (the one
// in flight too), instead of dropping them.
TEST_F(ClientWrapperTest, DestroyingWithQueuedMessagesWaitsAtMostThreeSecondsAndHandsThemBack) {
  auto service = StandIn({{"stopReadingAfterFrames", 1}});
  test::FakeClock clock;  // the 3000 ms pass on it
  test::LogCapture log;
  RecordingClient client(service->channel());
  ASSERT_TRUE(client.Connect());
  std::vector<std::string> sent;
  u64 firstUnwritten = 0;
  for (int i = 1; i <= 12; ++i) {
    sent.push_back(Event("m" + std::to_string(i)));
    ASSERT_TRUE(client.Send(sent.back(), nullptr));
    if (i == 1) firstUnwritten = clock.TickMs();
  }
  ASSERT_TRUE(test::Eventually([&] { return service->RecordedPayloads().size() == 1; }, 2000));
  EXPECT_EQ(11, client.PendingCount());
  // The oldest has waited a second already: the teardown waits the other two.
  ASSERT_LT(clock.TickMs() - firstUnwritten, 1000u);
  clock.Advance(1000 - (clock.TickMs() - firstUnwritten));
  const u64 start = clock.TickMs();
  EXPECT_EQ(1, client.DestroyChannel());
  const u64 waited = clock.TickMs() - start;
  EXPECT_GE(waited, 2000u);
  EXPECT_LE(waited, 2000u + ZelIPCChannel::kDestroyWaitMs / 10) << "one poll at most beyond";
  EXPECT_TRUE(log.Has("11 messages were not written; handed back."));
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), client.Undelivered());
  EXPECT_EQ(std::vector<std::string>{sent.front()}, service->RecordedPayloads());
  EXPECT_EQ(-1, client.Id());
  EXPECT_FALSE(client.IsConnected());
}

// Once a message has waited 3000 ms unwritten, sends fail at once: their events go to files
// instead of queueing behind a peer that does not read.
// The 3000 ms pass on the fake clock.
TEST_F(ClientWrapperTest, APeerThatStopsReadingGetsNoMoreMessages) {
  auto service = StandIn({{"stopReadingAfterFrames", 1}});
  test::FakeClock clock;
  RecordingClient client(service->channel());
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Send(Event("read"), nullptr));
  ASSERT_TRUE(client.Send(Event("stuck"), nullptr));
  ASSERT_TRUE(test::Eventually([&] { return service->RecordedPayloads().size() == 1; }));
  EXPECT_TRUE(client.Send(Event("queued"), nullptr));
  clock.Advance(2900);
  EXPECT_EQ(2, client.PendingCount()) << "not stalled before its time";
  clock.Advance(200);
  ElapsedMs elapsed;
  EXPECT_FALSE(client.Send(Event("refused"), nullptr));
  EXPECT_LT(elapsed(), 500);
  EXPECT_EQ(0, client.PendingCount());
  client.DestroyChannel();
  EXPECT_EQ((std::vector<std::string>{Event("stuck"), Event("queued")}), client.Undelivered());
}

// The IPC library refuses the name: the channel stays invalid (id 0), is not created again,
// and nothing is sent on it.
TEST_F(ClientWrapperTest, AFailedCreationLeavesNoChannel) {
  test::LogCapture log;
  RecordingClient client("not a channel name");
  EXPECT_FALSE(client.CreateChannel());
  EXPECT_FALSE(client.IsValid());
  EXPECT_EQ(0, client.Id());
  EXPECT_FALSE(client.Connect());
  EXPECT_FALSE(client.Send(Event("x"), nullptr));
  EXPECT_EQ(0, client.PendingCount());
  EXPECT_EQ(1u, log.Matching("Failed to create client channel not a channel name").size());
  client.DestroyChannel();
  EXPECT_EQ(-1, client.Id());
}

// No server: the send fails quietly (the event manager writes the file). The connect's
// retries run on the fake clock.
TEST_F(ClientWrapperTest, ASendWithoutAPeerFailsWithoutItsLine) {
  test::FakeClock clock;
  test::LogCapture log;
  RecordingClient client("zel_no_such_service_" + std::to_string(GetCurrentProcessId()));
  EXPECT_FALSE(client.Send(Event("x"), nullptr));
  EXPECT_TRUE(log.Has("ZelIPCChannel::Connect. Failed to connect to"));
  EXPECT_FALSE(log.Has("ZelIPCClientWrapper::Send:"));
}

TEST(IpcLogWords, MapToTheLoggersLevels) {
  struct Case {
    const char* word;
    i32 level;
  } cases[] = {{"Trace", kLogDev}, {"Debug", kLogDebug}, {"Info", kLogInfo}, {"Warn", kLogWarn},
               {"Error", kLogError}, {"Fatal", kLogFatal}, {nullptr, kLogDebug},
               {"warn", kLogDebug}, {"WARN", kLogDebug}, {"Warning", kLogDebug}, {"", kLogDebug}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, IpcLogLevelFromWord(c.word)) << (c.word ? c.word : "null");
  }
}

TEST(IpcLogWords, LinesAreForwardedAtTheirLevel) {
  test::LogCapture log;
  Logger::GetInstance()->SetLevel(kLogWarn);
  ZelIPCWrapper_OnLog("Error", "error word");
  ZelIPCWrapper_OnLog("Warn", "warn word");
  ZelIPCWrapper_OnLog("warn", "lower-case word");
  ZelIPCWrapper_OnLog("Info", "info word");
  // The level name that begins the one line of the text; "none" without a line.
  auto levelOf = [&](const std::string& text) {
    std::vector<std::string> lines = log.Matching("Log from IPC Client: " + text);
    return lines.size() == 1 ? lines[0].substr(0, lines[0].find(' ')) : std::string("none");
  };
  EXPECT_EQ("ERROR", levelOf("error word"));
  EXPECT_EQ("WARN", levelOf("warn word"));
  EXPECT_EQ("none", levelOf("lower-case word"));  // a debug line
  EXPECT_EQ("none", levelOf("info word"));
}

TEST(IpcCallbacks, AnUnknownChannelIdIsOnlyLogged) {
  test::LogCapture log;
  ZelIPCWrapper_OnConnect(424242);
  ZelIPCWrapper_OnDisconnect(424242);
  ZelIPCWrapper_OnNewMessage("text", nullptr, 424242);
  EXPECT_TRUE(log.Has("ZelIPCWrapper_OnConnect - no channel obj found"));
  EXPECT_TRUE(log.Has("ZelIPCWrapper_OnDisconnect - no channel obj found"));
  EXPECT_TRUE(log.Has("ZelIPCWrapper_OnNewMessage - no channel obj found"));
  EXPECT_TRUE(log.Has("ZelIPCWrapper_OnNewMessage reply - NULL"));
}

// While the process ends, a connected channel with a write stuck in flight is neither waited
// for nor torn down: its destruction only warns.
ZEL_CHILD_MODE(channel_at_process_end) {
  test::TempDir folder;
  auto service = test::StartStandIn(folder.path(), {{"stopReadingAfterFrames", 1}});
  test::LogCapture log;
  int result = 0;
  {
    auto client = std::make_unique<RecordingClient>(service->channel());
    if (!client->Connect()) return 91;
    for (int i = 0; i < 5; ++i) client->Send(Event("e"), nullptr);
    SetProcessTerminating();
    ElapsedMs elapsed;
    client.reset();
    if (elapsed() > 500) result = 92;
    if (!log.Has("Channnel was not released properly")) result = 93;
  }
  service.reset();
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(result));
}

TEST(ChannelAtProcessEnd, DestructionOnlyWarns) {
  EXPECT_EQ(0u, test::RunChildProcess(L"core_tests.exe", L"--zel-child=channel_at_process_end",
                                      60000));
}

}  // namespace
}  // namespace zel
