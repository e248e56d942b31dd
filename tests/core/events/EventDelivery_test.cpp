// The event manager's delivery to the stand-in client service: an event goes over the channel
// or into its file, never both by accident and never neither.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/events/EventManager.h"
#include "core/delivery/ZelCoreIPCClientWrapper.h"
#include "tests/core/DeliveryTestSupport.h"
#include "tests/core/RoadTestSupport.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using nlohmann::json;
using test::ElapsedMs;

class EventDeliveryTest : public test::RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    static std::atomic<int> counter{0};
    channel_ = "zel_delivery_" + std::to_string(GetCurrentProcessId()) + "_" +
               std::to_string(counter.fetch_add(1));
    channelSeam_ = std::make_unique<test::ScopedSeam<std::string>>(
        &ZelCoreIPCClientWrapper::SetEventChannelNameForTesting, channel_);
    // A task manager that is not quitting, so that connecting is tried in full.
    ASSERT_NE(nullptr, TaskManager::GetInstance());
  }
  void TearDown() override {
    RoadTest::TearDown();
    channelSeam_.reset();
  }

  // The stand-in on the test's channel, with the SDK data folder as its own: its status file
  // is the one the event manager reads, so it is the client service found running.
  std::unique_ptr<test::StandInService> StandIn(json control) {
    control["channel"] = channel_;
    return test::StartStandIn(GetDataDirectory(nullptr).Value(), std::move(control));
  }

  JsonValue Event(const std::string& name) {
    JsonValue event = WithSession("S");
    event["_command"] = "TrackEvent";
    event["_sdk_api_version"] = "7.0.4.0";
    event["event_name"] = name;
    return event;
  }

  static std::set<std::string> NamesOf(const std::vector<std::string>& payloads) {
    std::set<std::string> names;
    for (const std::string& payload : payloads) {
      names.insert(json::parse(payload, nullptr, false).value("event_name", std::string()));
    }
    return names;
  }
  // Every file's event name; fails the test for a file that is not at its own path.
  std::multiset<std::string> FileNames() {
    std::multiset<std::string> names;
    for (const auto& file : EventFiles()) {
      const JsonValue event = ReadEvent(file);
      EXPECT_EQ(FilePath(file.wstring()), FilePath(event.GetMember("_fileFullPath").AsString()));
      names.insert(event.GetMember("event_name").AsString());
    }
    return names;
  }

  std::string channel_;
  std::unique_ptr<test::ScopedSeam<std::string>> channelSeam_;
};

TEST_F(EventDeliveryTest, AnEventEchoedInTimeIsConsumedAndNoFileIsWritten) {
  auto service = StandIn({{"ack", "now"}});
  EventManager* events = EventManager::GetInstance();
  JsonValue event = Event("consent");
  event["_command"] = "SetOptedIn";
  event["_ipc_ack"] = "echo-in-time";
  ElapsedMs elapsed;
  EXPECT_EQ(0, events->save(event, false));
  EXPECT_LT(elapsed(), 3000);
  EXPECT_TRUE(EventFiles().empty());
  const std::vector<std::string> payloads = service->RecordedPayloads();
  ASSERT_EQ(1u, payloads.size());
  EXPECT_EQ("echo-in-time", json::parse(payloads[0]).value("_ipc_ack", std::string()));
  EXPECT_EQ(TaskManager::kWaitSentOverIpc, TaskManager::GetWaitState());
}

TEST_F(EventDeliveryTest, WithoutTheEchoTheEventBecomesAFileAtItsOwnPath) {
  auto service = StandIn({{"ack", "never"}});
  test::LogCapture log;
  EventManager* events = EventManager::GetInstance();
  JsonValue event = Event("consent");
  event["_command"] = "SetOptedIn";
  event["_ipc_ack"] = "no-echo";
  ElapsedMs elapsed;
  EXPECT_EQ(0, events->save(event, false));
  EXPECT_GE(elapsed(), 2900);
  EXPECT_EQ(std::multiset<std::string>{"consent"}, FileNames());
  EXPECT_TRUE(log.Has("EventManager::SendOverIPC: Failed to send data over IPC. no-echo"));
  // Written at teardown once more it would be a second copy: it is not handed back.
  events->DestroyIpcChannel();
  EXPECT_EQ(1u, EventFiles().size());
}

// Accepted by the channel but never written (the peer stopped reading): the events come back
// when the channel goes and become files instead of being dropped with its queue.
TEST_F(EventDeliveryTest, EventsAcceptedButNotWrittenBecomeFiles) {
  auto service = StandIn({{"stopReadingAfterFrames", 2}});
  EventManager* events = EventManager::GetInstance();
  std::set<std::string> sent;
  for (int i = 0; i < 10; ++i) {
    JsonValue event = Event("e" + std::to_string(i));
    sent.insert("e" + std::to_string(i));
    ASSERT_EQ(0, events->save(event, false));
  }
  ASSERT_TRUE(test::Eventually([&] { return service->RecordedPayloads().size() == 2; }));
  EXPECT_TRUE(EventFiles().empty());
  EXPECT_EQ(8, events->GetPendingIpcCount());
  events->DestroyIpcChannel();
  const std::set<std::string> recorded = NamesOf(service->RecordedPayloads());
  const std::multiset<std::string> files = FileNames();
  EXPECT_EQ((std::set<std::string>{"e0", "e1"}), recorded);
  EXPECT_EQ(8u, files.size());
  std::set<std::string> both(files.begin(), files.end());
  both.insert(recorded.begin(), recorded.end());
  EXPECT_EQ(sent, both);
}

// The peer drops the connection after every fifth frame: the channel is rebuilt, and what was
// in flight or queued at each drop becomes a file. Each event ends in exactly one place.
TEST_F(EventDeliveryTest, DisconnectsMidStreamLoseNothing) {
  auto service = StandIn({{"disconnectAfterFrames", 5}});
  EventManager* events = EventManager::GetInstance();
  std::set<std::string> sent;
  for (int i = 0; i < 40; ++i) {
    JsonValue event = Event("d" + std::to_string(i));
    sent.insert("d" + std::to_string(i));
    ASSERT_EQ(0, events->save(event, false));
  }
  events->DestroyIpcChannel();
  const std::vector<std::string> payloads = service->RecordedPayloads();
  const std::set<std::string> recorded = NamesOf(payloads);
  const std::multiset<std::string> files = FileNames();
  EXPECT_EQ(payloads.size(), recorded.size());
  EXPECT_GE(recorded.size(), 5u);
  EXPECT_EQ(sent.size(), recorded.size() + files.size());
  std::set<std::string> both(files.begin(), files.end());
  both.insert(recorded.begin(), recorded.end());
  EXPECT_EQ(sent, both);
}

}  // namespace
}  // namespace zel
