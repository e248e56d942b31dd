// Host code that throws something other than a std::exception on a channel thread is logged;
// it never ends the host process, and a throwing listener does not stop delivery to others.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "ipc/ChannelWin.h"
#include "ipc/PipeName.h"
#include "ipc/ReceiverWin.h"
#include "ipc/SenderWin.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/PeerProcess.h"

namespace zel::ipc {
namespace {

using test::LogRecorder;
using test::WaitFor;

// Not derived from std::exception, so a catch for that type misses it and only a catch-all handler
// stops it.
struct NotAStdException {};

// Throws from both callbacks, a class type from one and a plain int from the other, so the
// handlers cannot count on any particular type.
class ThrowingListener : public ReceiveReactor {
 public:
  void OnMessages(std::vector<Message>&) override { throw NotAStdException{}; }
  void Disconnected(u32) override { throw 42; }
};

// The counters are atomic because receiver threads change them while the test thread polls.
class CountingListener : public ReceiveReactor {
 public:
  void OnMessages(std::vector<Message>& batch) override { messages += static_cast<int>(batch.size()); }
  void Disconnected(u32) override { ++disconnects; }
  std::atomic<int> messages{0};
  std::atomic<int> disconnects{0};
};

// Replaces the whole read loop, so the exception leaves Exec before any read takes place. The
// expected log line must therefore come from the code that calls Exec.
class ThrowingReader : public ReceiverWin {
 public:
  using ReceiverWin::ReceiverWin;
  void Exec() override { throw NotAStdException{}; }
};

class ThrowingWriter : public SenderWin {
 public:
  using SenderWin::SenderWin;
  void Exec() override { throw NotAStdException{}; }
};

class ThrowingListenChannel : public ChannelWin {
 public:
  using ChannelWin::ChannelWin;
  bool Listen() override { throw NotAStdException{}; }
};

TEST(ThreadExceptions, ListenerThrowingOnTheDispatcherIsLogged) {
  LogRecorder log;
  auto pipes = test::MakePipePair();
  auto receiver = std::make_shared<ReceiverWin>(pipes.server.Get(), "throwing_dispatch");
  auto listener = std::make_shared<ThrowingListener>();
  receiver->AddReactor(listener);
  ASSERT_TRUE(receiver->Init());
  // The frame has to be valid and complete, because only a delivered batch makes the dispatcher
  // call OnMessages.
  ASSERT_TRUE(test::WriteAll(pipes.client.Get(), test::MakeFrame("boom")));
  EXPECT_TRUE(WaitFor([&] { return log.Has("Fatal", "Receiver::Dispatch: unknown exception captured"); }))
      << log.Dump();
  receiver->Finish();
  receiver->Join();
}

TEST(ThreadExceptions, ListenerThrowingLeavesDeliveryToOthersAndLaterBatchesRunning) {
  LogRecorder log;
  auto pipes = test::MakePipePair();
  auto receiver = std::make_shared<ReceiverWin>(pipes.server.Get(), "throwing_first");
  auto thrower = std::make_shared<ThrowingListener>();
  auto counter = std::make_shared<CountingListener>();
  // The thrower is registered first so that its exception comes before the counter's turn. If one
  // throw ended the round, the counter would stay at 0.
  receiver->AddReactor(thrower);
  receiver->AddReactor(counter);
  ASSERT_TRUE(receiver->Init());
  ASSERT_TRUE(test::WriteAll(pipes.client.Get(), test::MakeFrame("one")));
  ASSERT_TRUE(WaitFor([&] { return counter->messages.load() == 1; })) << log.Dump();
  // The second frame shows that the dispatcher thread outlived the first exception.
  ASSERT_TRUE(test::WriteAll(pipes.client.Get(), test::MakeFrame("two")));
  EXPECT_TRUE(WaitFor([&] { return counter->messages.load() == 2; })) << log.Dump();
  // Closing the client repeats the check for Disconnected, where the thrower throws an int and the
  // counter must still be told exactly once.
  pipes.client.Reset();
  EXPECT_TRUE(WaitFor([&] { return counter->disconnects.load() == 1; })) << log.Dump();
  receiver->Finish();
  receiver->Join();
}

TEST(ThreadExceptions, ListenerThrowingOnDisconnectIsLogged) {
  LogRecorder log;
  auto pipes = test::MakePipePair();
  auto receiver = std::make_shared<ReceiverWin>(pipes.server.Get(), "throwing_disconnect");
  auto listener = std::make_shared<ThrowingListener>();
  receiver->AddReactor(listener);
  ASSERT_TRUE(receiver->Init());
  // No frame is written beforehand, so Disconnected is the only callback that can throw here.
  pipes.client.Reset();
  EXPECT_TRUE(WaitFor([&] { return log.Has("Fatal", "Receiver::Disconnected: unknown exception captured"); }))
      << log.Dump();
  receiver->Finish();
  receiver->Join();
}

TEST(ThreadExceptions, ReaderAndWriterThrowingAreLogged) {
  LogRecorder log;
  auto pipes = test::MakePipePair();
  auto reader = std::make_shared<ThrowingReader>(pipes.server.Get(), "throwing_reader");
  ASSERT_TRUE(reader->Init());
  // Reader and writer can share one pipe handle here because both overridden Exec methods throw
  // before they touch it.
  auto writer = std::make_shared<ThrowingWriter>(pipes.server.Get(), "throwing_writer");
  ASSERT_TRUE(writer->Init());
  EXPECT_TRUE(WaitFor([&] { return log.Has("Fatal", "Receiver::Exec: unknown exception captured"); }))
      << log.Dump();
  EXPECT_TRUE(WaitFor([&] { return log.Has("Fatal", "SenderWin::Exec: unknown exception captured"); }))
      << log.Dump();
  // The reader needs Finish because its dispatcher keeps waiting after the reading thread has
  // failed. The writer's only work was Exec, which has already ended, so Join is enough.
  reader->Finish();
  reader->Join();
  writer->Join();
}

TEST(ThreadExceptions, ListenThrowingIsLogged) {
  LogRecorder log;
  auto channel = std::make_shared<ThrowingListenChannel>(test::UniqueChannelName("throwing_listen"),
                                                         kRoleServer);
  // Connect still returns true, because Listen fails away from the calling thread and the
  // exception shows up only in the log. Destroy must then cope with a channel whose listening has
  // already ended.
  ASSERT_TRUE(channel->Connect());
  EXPECT_TRUE(WaitFor([&] { return log.Has("Fatal", "ChannelWin::Listen: unknown exception captured"); }))
      << log.Dump();
  channel->Destroy();
}

}  // namespace
}  // namespace zel::ipc
