/*
 * Tests the part of a channel that does not depend on a real pipe: sending, handing batches to
 * listeners, automatic replies, timeouts and finishing. TestChannel stubs out the connection, and
 * Attach gives it a FakeSender whose queue the test can read. Incoming traffic is played by
 * calling OnMessages directly, and what the channel would write is taken back out with Written.
 * This all runs on the test's thread, so the recording listener needs no lock.
 */
#include "ipc/ChannelImpl.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/ipc/IpcTestSupport.h"

namespace zel::ipc {
namespace {

using test::FakeSender;
using test::LogRecorder;

// A channel whose connection is a fake sender handed in by the test.
class TestChannel : public ChannelImpl {
 public:
  TestChannel() : ChannelImpl("unit_channel", kRoleClient) {}
  bool Connect() override { return true; }
  void Destroy() override {}
  std::string GetPipeName() override { return std::string(); }
  bool EstablishClientConnection() override { return false; }
  bool EstablishServerConnection() override { return false; }
  bool Listen() override { return false; }
  PipeHandle GetHandle() override { return InvalidPipeHandle(); }

  void Attach(std::shared_ptr<Sender> sender) {
    // The sender goes in before the flag is set, so a channel that says it is connected has
    // something to send with. There is no receiver, because tests call OnMessages themselves.
    InstallParts(std::move(sender), nullptr);
    connected_.store(true);
  }
};

class RecordingReactor : public ChannelReactor {
 public:
  explicit RecordingReactor(std::string answer = std::string()) : answer_(std::move(answer)) {}
  void OnConnected() override { ++connected; }
  void OnDisconnected() override { ++disconnected; }
  void OnMessage(const Message& received, Message& reply) override {
    seen.push_back(received);
    // With an empty answer the reply is left untouched, and the channel then sends nothing back.
    if (!answer_.empty()) reply.SetContent(answer_);
  }
  int connected = 0;
  int disconnected = 0;
  std::vector<Message> seen;

 private:
  std::string answer_;
};

// The type codes used here are 0 for a plain message, 1 for a request and 2 for a reply; 5 stands
// for one the channel does not know.
Message Typed(const std::string& payload, i32 type) {
  Message m;
  m.SetContent(payload);
  m.SetType(type);
  return m;
}

struct Fixture {
  std::shared_ptr<TestChannel> channel = std::make_shared<TestChannel>();
  std::shared_ptr<FakeSender> sender = std::make_shared<FakeSender>(true);
  Fixture() { channel->Attach(sender); }
  std::vector<Message> Written() {
    std::vector<Message> out;
    std::string frame;
    // The count is tested first, so TakeFrame is asked only when something is queued. Each frame
    // taken is closed with DoneWriting before the next, as a real writer would do.
    while (sender->PendingCount() > 0 && sender->TakeFrame(frame)) {
      // A fresh remainder for each frame means nothing carries over: a frame must parse by itself.
      std::string remainder;
      for (Message& m : Message::FromString(frame, remainder)) out.push_back(m);
      sender->DoneWriting();
    }
    return out;
  }
};

TEST(ChannelImpl, SendBeforeConnectionFailsAndQueuesNothing) {
  auto channel = std::make_shared<TestChannel>();
  Message m = Typed("x", 0);
  EXPECT_FALSE(channel->Send(m));
  Message reply;
  EXPECT_FALSE(channel->SendAndWait(m, reply));
  // A refused message must not stay queued, or it would go out after a later connection.
  EXPECT_EQ(channel->PendingCount(), 0);
}

// The timeout is in whole seconds and starts at 10. A negative value is refused and the old one
// kept, while 0 is accepted but raised to 1.
TEST(ChannelImpl, SetTimeoutTable) {
  LogRecorder log;
  auto channel = std::make_shared<TestChannel>();
  EXPECT_EQ(channel->GetTimeout(), 10);
  EXPECT_FALSE(channel->SetTimeout(-1));
  EXPECT_EQ(channel->GetTimeout(), 10);
  EXPECT_TRUE(channel->SetTimeout(0));
  EXPECT_EQ(channel->GetTimeout(), 1);
  EXPECT_TRUE(channel->SetTimeout(3));
  EXPECT_EQ(channel->GetTimeout(), 3);
  EXPECT_EQ(log.Count("Debug", "ChannelImpl::SetTimeout is called with -1"), 1);
}

TEST(ChannelImpl, BatchOfRequestReplyAndUnknownType) {
  LogRecorder log;
  Fixture f;
  auto reactor = std::make_shared<RecordingReactor>();
  f.channel->AddReactor(reactor);
  std::vector<Message> batch{Typed("request", 1), Typed("reply", 2), Typed("odd", 5)};
  // The reply matches no waiting request, so it is not passed on to listeners; the unknown type is
  // logged and skipped, and neither stops the batch.
  f.channel->OnMessages(batch);
  ASSERT_EQ(reactor->seen.size(), 1u);
  EXPECT_EQ(reactor->seen[0].GetContent(), "request");
  // The text is built from the message after the call, so OnMessages must leave the batch
  // unchanged.
  EXPECT_EQ(log.Count("Warn", "unsupported messageType: " + batch[2].ToString()), 1);
  EXPECT_EQ(f.sender->PendingCount(), 0);  // no reply drawn
}

TEST(ChannelImpl, ListenerReplyGoesBackWithTheRequestId) {
  Fixture f;
  auto answering = std::make_shared<RecordingReactor>("abc");
  auto silent = std::make_shared<RecordingReactor>();
  f.channel->AddReactor(answering);
  f.channel->AddReactor(silent);
  Message request = Typed("question", 1);
  Message plain = Typed("statement", 0);
  std::vector<Message> batch{request, plain};
  f.channel->OnMessages(batch);
  auto written = f.Written();
  ASSERT_EQ(written.size(), 2u);  // plain messages are answered like requests
  EXPECT_EQ(written[0].GetType(), Message::kTypeReply);
  // The reply carries the id of the message it answers, which lets the asking side match the two.
  EXPECT_EQ(written[0].GetId(), request.GetId());
  EXPECT_EQ(written[0].GetContent(), "abc");
  EXPECT_EQ(written[1].GetId(), plain.GetId());
  // An answer from the first listener does not end the round; the second still sees both messages.
  EXPECT_EQ(silent->seen.size(), 2u);
}

TEST(ChannelImpl, TwoListenersDrawTwoReplies) {
  Fixture f;
  auto one = std::make_shared<RecordingReactor>("1");
  auto two = std::make_shared<RecordingReactor>("2");
  f.channel->AddReactor(one);
  f.channel->AddReactor(two);
  std::vector<Message> batch{Typed("q", 1)};
  f.channel->OnMessages(batch);
  auto written = f.Written();
  // Replies are not merged: each answering listener sends its own, in the order the listeners were
  // added, both for the same request.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].GetContent(), "1");
  EXPECT_EQ(written[1].GetContent(), "2");
}

TEST(ChannelImpl, ReleasedListenerIsDroppedAndExpiredOnesAreNotAdded) {
  Fixture f;
  auto kept = std::make_shared<RecordingReactor>();
  auto released = std::make_shared<RecordingReactor>();
  std::weak_ptr<RecordingReactor> watch = released;
  f.channel->AddReactor(released);
  f.channel->AddReactor(kept);
  released.reset();
  // The channel holds listeners weakly, so the owner's reset really frees this one. Connected must
  // then step over the dead entry and still reach the next listener.
  EXPECT_TRUE(watch.expired());
  std::weak_ptr<ChannelReactor> expired;
  f.channel->AddReactor(expired);
  f.channel->Connected();
  EXPECT_EQ(kept->connected, 1);
  f.channel->RemoveReactor(kept);
  f.channel->Connected();
  EXPECT_EQ(kept->connected, 1);
}

TEST(ChannelImpl, ConnectedAndDisconnectedLogAndNotify) {
  LogRecorder log;
  Fixture f;
  auto reactor = std::make_shared<RecordingReactor>();
  f.channel->AddReactor(reactor);
  f.channel->Connected();
  // 109 is ERROR_BROKEN_PIPE, the Windows code for a pipe whose other end has closed.
  f.channel->Disconnected(109);
  EXPECT_EQ(reactor->connected, 1);
  EXPECT_EQ(reactor->disconnected, 1);
  EXPECT_TRUE(log.Has("Debug", "ChannelImpl::Connected: channel unit_channel connected."));
  EXPECT_TRUE(log.Has("Error", "ChannelImpl::Disconnected: channel unit_channel broken. error_code: 109"));
  EXPECT_TRUE(f.channel->IsConnected());  // a broken pipe does not clear the flag
}

TEST(ChannelImpl, FinishWithNothingQueuedIsQuietAndQuick) {
  LogRecorder log;
  Fixture f;
  auto start = std::chrono::steady_clock::now();
  f.channel->Finish();
  // The wait for queued frames ends at once when there are none, well before the drain limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
  EXPECT_TRUE(f.sender->IsFinished());
  Message m = Typed("after", 0);
  EXPECT_FALSE(f.channel->Send(m));
}

TEST(ChannelImpl, FinishReportsFramesThatCouldNotBeWritten) {
  LogRecorder log;
  Fixture f;
  // Nothing takes frames from the fake sender, so Finish waits out the whole limit; a short one
  // keeps the test quick.
  f.channel->SetDrainTimeoutMs(300);
  for (int i = 0; i < 3; ++i) {
    Message m = Typed("stuck", 0);
    ASSERT_TRUE(f.channel->Send(m));
  }
  f.channel->Finish();
  // The three frames are reported in one line with their count, not one line each.
  EXPECT_EQ(log.Count("Warn", "Channel finish: 3 outbound message(s) still queued, channel_id: unit_channel"), 1)
      << log.Dump();
}

TEST(ChannelImpl, BatchAfterFinishIsDropped) {
  Fixture f;
  auto reactor = std::make_shared<RecordingReactor>("r");
  f.channel->AddReactor(reactor);
  f.channel->Finish();
  std::vector<Message> batch{Typed("late", 1)};
  f.channel->OnMessages(batch);
  // Finish shuts the incoming side too, so listeners are not called once teardown has passed it.
  EXPECT_TRUE(reactor->seen.empty());
}

}  // namespace
}  // namespace zel::ipc
