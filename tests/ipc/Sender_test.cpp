#include "ipc/Sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ipc/SenderWin.h"
#include "tests/ipc/IpcTestSupport.h"

namespace zel::ipc {
namespace {

using test::FakeSender;
using test::LogRecorder;

Message WithPayload(const std::string& payload) {
  Message m;
  m.SetContent(payload);
  return m;
}

// The limit itself is accepted and one byte more is refused, as is an empty message. PendingCount
// stays at 1 throughout, so a refused message is never queued, and finishing the sender does not
// clear what was queued before.
TEST(Sender, PayloadLimitEmptyPayloadAndFinished) {
  FakeSender sender(true);
  Message atLimit = WithPayload(std::string(Sender::kMaxPayloadBytes, 'a'));
  EXPECT_TRUE(sender.Send(atLimit));
  Message over = WithPayload(std::string(Sender::kMaxPayloadBytes + 1, 'a'));
  EXPECT_FALSE(sender.Send(over));
  Message empty;
  EXPECT_FALSE(sender.Send(empty));
  EXPECT_EQ(sender.PendingCount(), 1);
  sender.Disconnected(0);
  Message late = WithPayload("late");
  EXPECT_FALSE(sender.Send(late));
  EXPECT_EQ(sender.PendingCount(), 1);
}

TEST(Sender, WaitForQueueClampsItsTimeout) {
  struct Case {
    i64 timeout;
    // Bounds in fake milliseconds. Zero and negative time-outs become 10000, 70000 is cut to
    // 60000, and 500 is used as it is. The upper bounds leave room for one polling step.
    u64 atLeast, atMost;
  } cases[] = {{0, 10000, 10100}, {-3, 10000, 10100}, {70000, 60000, 60100}, {500, 500, 510}};
  for (const Case& c : cases) {
    FakeSender sender(true);
    Message m = WithPayload("stuck");
    // Nobody takes this frame, so the queue stays at 1 and the wait has to run until its time-out.
    sender.Send(m);
    u64 start = sender.FakeNow();
    EXPECT_EQ(sender.WaitForQueue(c.timeout, false), 1);
    u64 waited = sender.FakeNow() - start;
    EXPECT_GE(waited, c.atLeast) << c.timeout;
    EXPECT_LE(waited, c.atMost) << c.timeout;
  }
}

// The second argument of WaitForQueue decides whether a frame already taken by the writer still
// counts. Between TakeFrame and DoneWriting the queue is empty: with false the call returns
// without a sleep, with true it uses up its whole 300 ms.
TEST(Sender, WaitForQueueReturnsAtOnceWhenIdleAndWaitsForTheWriteInFlight) {
  FakeSender sender(true);
  EXPECT_EQ(sender.WaitForQueue(5000, true), 0);
  EXPECT_EQ(sender.SleepCount(), 0);

  Message m = WithPayload("one");
  sender.Send(m);
  std::string frame;
  ASSERT_TRUE(sender.TakeFrame(frame));  // the writer holds it: queue empty, write in flight
  EXPECT_EQ(sender.WaitForQueue(5000, false), 0);
  EXPECT_EQ(sender.SleepCount(), 0);
  u64 start = sender.FakeNow();
  sender.WaitForQueue(300, true);
  EXPECT_GE(sender.FakeNow() - start, 300u);
  sender.DoneWriting();
  EXPECT_EQ(sender.WaitForQueue(300, true), 0);
}

TEST(Sender, BrakeSlowsProducersOfAStalledWriter) {
  FakeSender sender;  // real time: the brake's 100 ms is the point
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 8; ++i) {
    Message m = WithPayload("m" + std::to_string(i));
    ASSERT_TRUE(sender.Send(m));
  }
  // Counted, not timed: a loaded machine may take long over eight sends without a brake.
  EXPECT_EQ(sender.SleepCount(), 0) << "braked at eight or fewer";
  for (int i = 8; i < 10; ++i) {
    const int sleepsBefore = sender.SleepCount();
    auto before = Clock::now();
    Message m = WithPayload("m" + std::to_string(i));
    EXPECT_TRUE(sender.Send(m));
    auto took = Clock::now() - before;
    EXPECT_GT(sender.SleepCount(), sleepsBefore);
    EXPECT_GE(took, std::chrono::milliseconds(90));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
  }
  EXPECT_EQ(sender.PendingCount(), 10);
}

TEST(Sender, FramesLeaveInQueueOrder) {
  FakeSender sender(true);
  std::vector<Message> sent;
  for (const char* p : {"a", "b", "c"}) {
    sent.push_back(WithPayload(p));
    // The stored element itself is sent, so the ToString comparison below sees the message as Send
    // left it.
    sender.Send(sent.back());
  }
  for (const Message& expected : sent) {
    std::string frame;
    ASSERT_TRUE(sender.TakeFrame(frame));
    EXPECT_EQ(frame, expected.ToString());
    sender.DoneWriting();
  }
}

TEST(Sender, CrossedRepliesReachTheirOwnWaiters) {
  FakeSender sender(true);
  Message requestA = WithPayload("A?");
  Message requestB = WithPayload("B?");
  Message replyA, replyB;
  // launch::async is needed: a deferred call would not start until get, and neither request would
  // ever reach the queue.
  auto a = std::async(std::launch::async, [&] { return sender.SendAndWait(requestA, replyA); });
  auto b = std::async(std::launch::async, [&] { return sender.SendAndWait(requestB, replyB); });
  // The requests are used by the other threads until they are queued. Their ids are read only
  // after both show up here, so that the answers carry the ids that were really sent.
  ASSERT_TRUE(test::WaitFor([&] { return sender.PendingCount() == 2; }));

  Message answerB = WithPayload("B!");
  answerB.SetId(requestB.GetId());
  answerB.SetType(Message::kTypeReply);
  Message answerA = WithPayload("A!");
  answerA.SetId(requestA.GetId());
  answerA.SetType(Message::kTypePlain);  // any message with the id answers
  Message stranger = WithPayload("nobody asked");
  // The answers come in the opposite order to the requests, behind a message with an id nobody
  // waits for. Each waiter must pick its own by id, and the stranger must not be kept, as the
  // final HeldReplyCount of 0 shows.
  std::vector<Message> batch{stranger, answerB, answerA};
  sender.OnMessages(batch);

  ASSERT_EQ(a.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(replyA.GetContent(), "A!");
  EXPECT_EQ(replyB.GetContent(), "B!");
  EXPECT_EQ(requestA.GetType(), Message::kTypeRequest);
  EXPECT_EQ(sender.HeldReplyCount(), 0);
}

TEST(Sender, DuplicateAndLateRepliesAreDiscarded) {
  FakeSender sender(true);
  Message request = WithPayload("once?");
  Message reply;
  auto waiter = std::async(std::launch::async, [&] { return sender.SendAndWait(request, reply); });
  ASSERT_TRUE(test::WaitFor([&] { return sender.PendingCount() == 1; }));
  Message first = WithPayload("first");
  first.SetId(request.GetId());
  Message second = WithPayload("second");
  second.SetId(request.GetId());
  // Both replies carry the same id and arrive in one batch, before the waiter can have returned.
  // The first one wins and the second must be dropped rather than held.
  std::vector<Message> batch{first, second};
  sender.OnMessages(batch);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(reply.GetContent(), "first");
  EXPECT_EQ(sender.HeldReplyCount(), 0);
  // The request is no longer pending: a late answer is not kept.
  std::vector<Message> late{second};
  sender.OnMessages(late);
  EXPECT_EQ(sender.HeldReplyCount(), 0);
}

TEST(Sender, SendAndWaitEndsWhenTheSenderFinishes) {
  FakeSender finishedSender(true);
  finishedSender.Disconnected(0);
  Message request = WithPayload("q");
  Message reply;
  EXPECT_FALSE(finishedSender.SendAndWait(request, reply));

  // Repeated to catch a lost wake-up between the waiter's test and its wait.
  for (int i = 0; i < 50; ++i) {
    FakeSender sender(true);
    Message r = WithPayload("q");
    Message out;
    auto waiter = std::async(std::launch::async, [&] { return sender.SendAndWait(r, out); });
    // Even rounds disconnect right away and odd rounds after 1 ms, so the end falls at different
    // points before or during the wait.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sender.Disconnected(109);
    // The time limit turns a missed wake-up into a failure that names its round.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(3)), std::future_status::ready) << i;
    EXPECT_FALSE(waiter.get());
  }
}

TEST(Sender, FinishedWriterTakesNothing) {
  FakeSender sender(true);
  Message m = WithPayload("never written");
  sender.Send(m);
  sender.Disconnected(0);
  std::string frame;
  // The message is still queued, yet a finished sender hands out no more frames. It stays in the
  // queue and is counted there.
  EXPECT_FALSE(sender.TakeFrame(frame));
  EXPECT_EQ(sender.PendingCount(), 1);
}

TEST(SenderWin, InvalidHandleDoesNotStart) {
  SenderWin sender(InvalidPipeHandle(), "nothing");
  EXPECT_FALSE(sender.Init());
}

TEST(SenderWin, WritesFramesInOrderThroughThePipe) {
  LogRecorder log;
  auto pipes = test::MakePipePair();
  ASSERT_TRUE(pipes.server && pipes.client);
  auto sender = std::make_shared<SenderWin>(pipes.server.Get(), "writer_test");
  ASSERT_TRUE(sender->Init());
  std::vector<Message> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(WithPayload("payload " + std::to_string(i)));
    ASSERT_TRUE(sender->Send(sent.back()));
  }
  // Passing true waits for the last write as well as for an empty queue, so all five frames are in
  // the pipe before the client end is read.
  EXPECT_EQ(sender->WaitForQueue(2000, true), 0);
  std::string data = test::ReadAvailable(pipes.client.Get(), 300);
  std::string remainder;
  auto got = Message::FromString(data, remainder);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == sent[i]);
  sender->Disconnected(0);
  sender->Join();
  EXPECT_TRUE(log.Has("Debug", "SenderWin::Exec: channel_id: writer_test"));
}

// The queue's waits end on the drain itself: with a time-out of 1000 ms or more the old
// polling would have slept a full 100 ms first.
TEST(SenderWin, WaitForQueueEndsAsSoonAsTheFramesAreWritten) {
  auto pipes = test::MakePipePair();  // room in the pipe: writes complete at once
  ASSERT_TRUE(pipes.server && pipes.client);
  auto sender = std::make_shared<SenderWin>(pipes.server.Get(), "drained");
  ASSERT_TRUE(sender->Init());
  std::vector<Message> sent;
  for (int round = 0; round < 3; ++round) {
    sent.push_back(WithPayload("frame " + std::to_string(round)));
    ASSERT_TRUE(sender->Send(sent.back()));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender->WaitForQueue(5000, true), 0);
    // The 80 ms limit lies below one 100 ms polling pause, so a wait that slept even once that
    // long would fail. Three rounds also cover a writer that has gone idle in between.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80)) << round;
  }
  std::string remainder;
  EXPECT_EQ(Message::FromString(test::ReadAvailable(pipes.client.Get(), 300), remainder).size(),
            sent.size());
  sender->Disconnected(0);
  sender->Join();
}

// More frames than the brake lets queue, through a pipe without buffer (each write waits for
// the peer's read) to a slow reader: every frame arrives, once, in the order sent.
TEST(SenderWin, FramesThroughAPipeWithoutBufferArriveInOrder) {
  LogRecorder log;
  // With no pipe buffer the writer moves only as fast as the reader below, so the 120 sends run
  // into the brake.
  auto pipes = test::MakePipePair(0);
  ASSERT_TRUE(pipes.server && pipes.client);
  auto sender = std::make_shared<SenderWin>(pipes.server.Get(), "ordered");
  ASSERT_TRUE(sender->Init());
  constexpr int kFrames = 120;
  std::string received;
  std::thread reader([&] {
    // The deadline lets the thread end even if frames are missing, so that the join below returns
    // and the size check can report it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string remainder;
    std::size_t frames = 0;
    while (frames < static_cast<std::size_t>(kFrames) && std::chrono::steady_clock::now() < end) {
      std::string more = test::ReadAvailable(pipes.client.Get(), 20);
      received += more;
      // Parses everything received so far from the start, so frames is a running total and a frame
      // cut between two reads is counted once it is complete.
      frames = Message::FromString(received, remainder).size();
      // Pauses at totals of 3, 10, 17 and so on, which makes the reader uneven and lets the queue
      // build up.
      if (frames % 7 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<Message> sent;
  for (int i = 0; i < kFrames; ++i) {
    // The padding cycles through 0, 300, 600, 900 and 1200 dots; i = 7, for example, gives 7 % 5 *
    // 300 = 600. Mixed lengths make lost or swapped pieces show up.
    sent.push_back(WithPayload("ordered " + std::to_string(i) + std::string(i % 5 * 300, '.')));
    ASSERT_TRUE(sender->Send(sent.back()));
  }
  EXPECT_EQ(sender->WaitForQueue(20000, true), 0);
  // received is filled by the reader thread without a lock, so it may be used here only after the
  // join.
  reader.join();
  std::string remainder;
  auto got = Message::FromString(received, remainder);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << i;
  EXPECT_TRUE(remainder.empty());
  sender->Disconnected(0);
  sender->Join();
  EXPECT_EQ(log.Count("Error", ""), 0) << log.Dump();
}

TEST(SenderWin, PendingWriteToAPeerThatNeverReadsIsCancelledOnFinish) {
  LogRecorder log;
  auto pipes = test::MakePipePair(0);  // 0-byte buffers: a write stays pending until read
  ASSERT_TRUE(pipes.server && pipes.client);
  auto sender = std::make_shared<SenderWin>(pipes.server.Get(), "stalled");
  ASSERT_TRUE(sender->Init());
  Message big = WithPayload(std::string(200000, 'z'));
  ASSERT_TRUE(sender->Send(big));
  // An empty queue means that the writer has taken the frame. The short sleep that follows gives
  // it time to start the write, which then cannot complete because nobody reads.
  ASSERT_TRUE(test::WaitFor([&] { return sender->PendingCount() == 0; }));
  // A while for the taken frame's write to be issued; nothing shows it pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  // Has to cancel the pending write; otherwise Join would wait for a peer that never reads.
  sender->Disconnected(0);
  sender->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace zel::ipc
