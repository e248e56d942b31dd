#include "ipc/ChannelWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>

#include "foundation/TextConversion.h"
#include "ipc/PipeName.h"
#include "ipc/PipeSecurity.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/PeerProcess.h"

namespace zel::ipc {
namespace {

using test::LogRecorder;
using test::PeerProcess;
using test::UniqueChannelName;
using test::WaitFor;
using test::Wide;
using Clock = std::chrono::steady_clock;

class Listener : public ChannelReactor {
 public:
  void OnConnected() override { connected.fetch_add(1); }
  void OnDisconnected() override { disconnected.fetch_add(1); }
  // Runs on a channel thread while the test reads the list, hence the lock. The reply is left
  // alone, so this listener sends no answers.
  void OnMessage(const Message& received, Message&) override {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(received.GetContent());
  }
  // Returns a copy made under the lock, so the caller can search it while more messages arrive.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock);
    return messages;
  }
  bool Saw(const std::string& text) {
    auto all = Messages();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
  std::mutex lock;
  std::vector<std::string> messages;
};

struct ChannelSetup {
  explicit ChannelSetup(i32 role, const char* base = "chan") : name(UniqueChannelName(base)) {
    channel = ChannelWin::Create(name, role);
    // The listener member is declared after the channel but already exists here, since this body
    // runs after the members are initialised. The channel holds it weakly, and the shared_ptr
    // below keeps it alive.
    channel->AddReactor(listener);
    // Short wait and drain limits keep each teardown quick; tests that need a longer drain raise
    // the limit themselves.
    channel->SetListenWaitMs(50);
    channel->SetDrainTimeoutMs(200);
  }
  // Destroy ends the channel's threads before the members go, so no callback can reach a listener
  // that is being freed.
  ~ChannelSetup() { channel->Destroy(); }
  std::string name;
  std::shared_ptr<ChannelWin> channel;
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

Message Text(const std::string& payload) {
  Message m;
  m.SetContent(payload);
  return m;
}

TEST(ChannelWin, ClientWithoutServerFailsAfterItsTimeout) {
  LogRecorder log;
  ChannelSetup s(kRoleClient);
  s.channel->SetTimeout(1);
  auto start = Clock::now();
  EXPECT_FALSE(s.channel->Connect());
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  // The timeout is one second. The lower bound proves that the client kept retrying, and the wide
  // upper one allows for a slow machine.
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  std::string pipe = s.channel->GetPipeName();
  EXPECT_GE(log.Count("Debug", "ChannelWin::EstablishClientConnection: server not live. wait for 10 ms and retry: " + pipe), 1);
  // 2 is ERROR_FILE_NOT_FOUND: no pipe of that name exists. Many retries end in one Error line.
  EXPECT_EQ(log.Count("Error", "ChannelWin::EstablishClientConnection: failed to connect to named pipe:" + pipe + ", error_code: 2"), 1)
      << log.Dump();
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "ChannelWin::Connect: succ = 0, channel_id: " + s.name);
  // A failed Connect leaves no handle behind.
  EXPECT_EQ(s.channel->GetHandle(), InvalidPipeHandle());
  EXPECT_FALSE(s.channel->IsConnected());
}

TEST(ChannelWin, ServerConnectReturnsBeforeAnyClient) {
  ChannelSetup s(kRoleServer);
  auto start = Clock::now();
  ASSERT_TRUE(s.channel->Connect());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(s.channel->IsConnected());
  Message early = Text("too early");
  // Connect has returned true, but that only means the server is listening; there is still no one
  // to send to.
  EXPECT_FALSE(s.channel->Send(early));
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"client", L"echo");
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(WaitFor([&] { return s.channel->IsConnected(); }));
  // The flag is set before the listeners are told, on the listen thread.
  EXPECT_TRUE(WaitFor([&] { return s.listener->connected.load() == 1; }));
  EXPECT_EQ(s.listener->connected.load(), 1);
  Message hello = Text("hello");
  ASSERT_TRUE(s.channel->Send(hello));
  EXPECT_TRUE(WaitFor([&] { return s.listener->Saw("echo:hello"); }));
}

TEST(ChannelWin, ClientTalksToAServerPeerAndRequestsGetReplies) {
  ChannelSetup s(kRoleClient);
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"server", L"echo");
  // Five seconds for the peer process to start and create its pipe; Connect retries until then.
  s.channel->SetTimeout(5);
  ASSERT_TRUE(s.channel->Connect());
  EXPECT_TRUE(s.channel->IsConnected());
  // No wait is needed here: the client's Connect tells its listeners before it returns.
  EXPECT_EQ(s.listener->connected.load(), 1);
  Message request = Text("question");
  Message reply;
  ASSERT_TRUE(s.channel->SendAndWait(request, reply));
  EXPECT_EQ(reply.GetContent(), "echo:question");
  EXPECT_EQ(reply.GetId(), request.GetId());
  EXPECT_TRUE(s.listener->Messages().empty());  // replies are not handed to listeners
}

TEST(ChannelWin, DestroyWithoutConnectLogsEveryStepTwice) {
  for (i32 role : {kRoleServer, kRoleClient}) {
    LogRecorder log;
    auto channel = ChannelWin::Create(UniqueChannelName("idle"), role);
    channel->Destroy();
    channel->Destroy();
    for (const char* line : {"ChannelWin::Destroy", "ChannelWin::Destroy: waiting for threads to end...",
                             "ChannelWin::Destroy: listen thread end...",
                             "ChannelWin::Destroy: sender threads end...",
                             "ChannelWin::Destroy: receiver threads end..."}) {
      int count = 0;
      // Whole lines are compared, so the bare "ChannelWin::Destroy" does not also count the longer
      // lines that begin with it. Each Destroy logs every step once even with nothing to stop,
      // which makes two over both calls.
      for (const auto& l : log.Lines()) count += l.text == line;
      EXPECT_EQ(count, 2) << line;
    }
    EXPECT_FALSE(channel->IsConnected());
  }
}

TEST(ChannelWin, ServerDestroyedWhileListeningEndsWithinASecond) {
  LogRecorder log;
  std::string name = UniqueChannelName("listening");
  auto channel = ChannelWin::Create(name, kRoleServer);  // the real one-second wait slice
  auto listener = std::make_shared<Listener>();
  channel->AddReactor(listener);
  ASSERT_TRUE(channel->Connect());
  ASSERT_TRUE(WaitFor([&] { return log.Has("Info", "ChannelWin::Listen: IO_PENDING. pipe_name: "); }, 5000));
  auto start = Clock::now();
  channel->Destroy();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1600));
  EXPECT_TRUE(log.Has("Info", "ChannelWin::Listen: channel finished. pipe_name: "));
  EXPECT_TRUE(log.Has("Warn", "ChannelWin::Listen: pipe not connected: "));
  EXPECT_EQ(listener->connected.load(), 0);
  EXPECT_EQ(channel->GetHandle(), InvalidPipeHandle());
}

TEST(ChannelWin, ConnectAgainAfterDestroy) {
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  {
    PeerProcess first = PeerProcess::Stub(Wide(s.name), L"client", L"echo");
    ASSERT_TRUE(WaitFor([&] { return s.channel->IsConnected(); }));
  }
  // Holding the first sender keeps its memory in use, so the new sender cannot get the same
  // address and the comparison below means something.
  auto firstSender = s.channel->GetSender();
  s.channel->Destroy();
  EXPECT_FALSE(s.channel->IsConnected());
  EXPECT_TRUE(s.channel->IsFinished());
  ASSERT_TRUE(s.channel->Connect());
  // Connect clears the finished state that Destroy left; otherwise the new connection would refuse
  // to send.
  EXPECT_FALSE(s.channel->IsFinished());
  PeerProcess second = PeerProcess::Stub(Wide(s.name), L"client", L"echo");
  ASSERT_TRUE(WaitFor([&] { return s.channel->IsConnected(); }));
  EXPECT_NE(s.channel->GetSender(), firstSender);
  Message again = Text("again");
  ASSERT_TRUE(s.channel->Send(again));
  EXPECT_TRUE(WaitFor([&] { return s.listener->Saw("echo:again"); }));
  // The same listener stays registered across Destroy. The echo has already come back, and
  // messages are delivered only after the connected notice, so the second count is certain to be
  // in.
  EXPECT_EQ(s.listener->connected.load(), 2);
}

TEST(ChannelWin, SecondConnectWhileListeningIsRefused) {
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  // The first Connect's listen thread is still waiting for a client, and a second one is not
  // started beside it.
  EXPECT_FALSE(s.channel->Connect());
}

TEST(ChannelWin, DestroyAgainstAPeerThatNeverReadsFinishes) {
  LogRecorder log;
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"client", L"noread");
  ASSERT_TRUE(WaitFor([&] { return s.channel->IsConnected(); }));
  for (int i = 0; i < 4; ++i) {
    Message big = Text(std::string(300000, 'n'));
    // Send only queues, so it succeeds although the peer reads nothing.
    ASSERT_TRUE(s.channel->Send(big));
  }
  auto start = Clock::now();
  s.channel->Destroy();
  // Destroy gives up on the 1200000 queued bytes after the 200 ms drain limit and must also end a
  // write the peer will never take.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(log.Has("Warn", "Channel finish: "));
}

TEST(ChannelWin, GarbageFromThePeerIsSkipped) {
  LogRecorder log;
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"client", L"garbage");
  // The good frame sent after the garbage still arrives, so a parse failure must not end the
  // reader or lose the stream.
  ASSERT_TRUE(WaitFor([&] { return s.listener->Saw("after garbage"); }, 5000)) << log.Dump();
  EXPECT_GE(log.Count("Fatal", "Message::FromString: failed to parse len_str."), 1);
  EXPECT_LE(log.Count("Fatal", "Message::FromString: failed to parse len_str."), 2);
}

TEST(ChannelWin, NulFromThePeerKeepsTheFrameWhole) {
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"client", L"nul");
  ASSERT_TRUE(WaitFor([&] { return s.listener->Saw("after nul"); }, 5000));
  // Built in pieces because a string made from one literal would stop at the NUL. The result is 10
  // bytes: 4, the NUL, then 5.
  std::string withNul("left", 4);
  withNul.push_back('\0');
  withNul += "right";
  EXPECT_EQ(s.listener->Messages().front(), withNul);
}

TEST(ChannelWin, PeerClosingAfterTwoFramesIsReported) {
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"client", L"close:2");
  ASSERT_TRUE(WaitFor([&] { return s.channel->IsConnected(); }));
  Message one = Text("one"), two = Text("two");
  ASSERT_TRUE(s.channel->Send(one));
  ASSERT_TRUE(s.channel->Send(two));
  ASSERT_TRUE(WaitFor([&] { return s.listener->disconnected.load() == 1; }, 5000));
  EXPECT_TRUE(s.channel->IsConnected());  // a broken pipe does not clear the flag
  Message late = Text("late");
  // Sending fails although the flag is still set, so IsConnected alone does not tell whether a
  // message can go out.
  EXPECT_FALSE(s.channel->Send(late));
}

TEST(ChannelWin, FramesSentRightBeforeDestroyReachThePeer) {
  ChannelSetup s(kRoleServer);
  ASSERT_TRUE(s.channel->Connect());
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"client", L"close:3");
  ASSERT_TRUE(WaitFor([&] { return s.channel->IsConnected(); }));
  for (const char* text : {"last", "words", "here"}) {
    Message m = Text(text);
    ASSERT_TRUE(s.channel->Send(m));
  }
  // Raised from 200 ms, so that a slow peer process still has time to read all three frames before
  // the drain gives up.
  s.channel->SetDrainTimeoutMs(3000);
  s.channel->Destroy();
  EXPECT_EQ(peer.WaitForExit(5000), 0);  // it read all three before the pipe closed
}

TEST(ChannelWin, SecondReplyToARequestIsDiscarded) {
  ChannelSetup s(kRoleClient);
  PeerProcess peer = PeerProcess::Stub(Wide(s.name), L"server", L"twice");
  s.channel->SetTimeout(5);
  ASSERT_TRUE(s.channel->Connect());
  auto sender = s.channel->GetSender();
  ASSERT_TRUE(sender);
  // The peer writes both replies before it reads the next request: once a reply has come,
  // the second one of the request before has come too.
  for (const char* question : {"q1", "q2", "q3", "q4"}) {
    Message request = Text(question), reply;
    ASSERT_TRUE(s.channel->SendAndWait(request, reply));
    EXPECT_EQ(reply.GetContent(), std::string("first:") + question);
    if (question[1] != '1') {
      EXPECT_EQ(sender->HeldReplyCount(), 0) << question;
    }
  }
}

// Holds the log line that opens the connected notification for a while, so a receiver that
// were already running would deliver first.
struct SlowConnectedNotice {
  SlowConnectedNotice() {
    // The logger is called on the thread that writes the line, so sleeping here stops the channel
    // between setting its flag and telling its listeners.
    IpcSetLogger([](const char*, const char* text) {
      if (std::string(text).rfind("ChannelImpl::Connected: channel ", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  }
  ~SlowConnectedNotice() { IpcSetLogger(nullptr); }
};

class OrderListener : public ChannelReactor {
 public:
  void OnConnected() override { connected.store(true); }
  void OnDisconnected() override {}
  void OnMessage(const Message&, Message& reply) override {
    // Set to true when a message arrives before OnConnected has run, which is the wrong order this
    // test looks for.
    messageBeforeConnected.store(!connected.load());
    reply.SetContent("pong");
  }
  std::atomic<bool> connected{false};
  std::atomic<bool> messageBeforeConnected{false};
};

// The client end of a channel's pipe, opened directly by this process.
ScopedFileHandle OpenRawClient(const std::string& pipeName) {
  std::wstring wide = Utf8ToWString(pipeName);
  ScopedFileHandle client;
  // The pipe may not exist yet, because the listen thread creates it after Connect returns. The
  // result is not looked at here: on failure the handle comes back empty, and callers check that.
  WaitFor([&] {
    // Overlapped, because Windows runs operations on a synchronous handle one at a time, and a
    // pending read would then hold up a write.
    client.Reset(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr));
    return static_cast<bool>(client);
  }, 5000);
  if (client) {
    // A handle from CreateFileW starts in byte mode; in message mode a read stops at the end of
    // one pipe message.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client.Get(), &mode, nullptr, nullptr);
  }
  return client;
}

TEST(ChannelWin, RequestWaitingAtConnectionIsAnsweredAfterOnConnected) {
  // Declared first, so the logger is installed before the server can connect and is removed only
  // after the server is gone.
  SlowConnectedNotice slow;
  auto server = ChannelWin::Create(UniqueChannelName("early_request"), kRoleServer);
  server->SetListenWaitMs(50);
  server->SetDrainTimeoutMs(200);
  auto listener = std::make_shared<OrderListener>();
  server->AddReactor(listener);
  ASSERT_TRUE(server->Connect());
  ScopedFileHandle client = OpenRawClient(server->GetPipeName());
  ASSERT_TRUE(client);
  Message request = Text("ping");
  request.SetType(Message::kTypeRequest);
  // Written as soon as the pipe opens, normally while the connected notice is still held for its
  // 300 ms, so the request is waiting before the reader may deliver it.
  ASSERT_TRUE(test::WriteAll(client.Get(), request.ToString()));
  std::string received;
  ASSERT_TRUE(WaitFor([&] {
    received += test::ReadAvailable(client.Get(), 20);
    return !received.empty();
  }, 5000));
  std::string remainder;
  std::vector<Message> replies = Message::FromString(received, remainder);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].GetType(), Message::kTypeReply);
  EXPECT_EQ(replies[0].GetId(), request.GetId());
  EXPECT_EQ(replies[0].GetContent(), "pong");
  EXPECT_TRUE(listener->connected.load());
  EXPECT_FALSE(listener->messageBeforeConnected.load());
  server->Destroy();
}

// Answers every request with pong and says when it has.
class AnsweringListener : public ChannelReactor {
 public:
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnMessage(const Message&, Message& reply) override {
    reply.SetContent("pong");
    // Set inside the callback, so at this moment the reply has not been queued yet; a test that
    // needs it queued must allow a little more time.
    answered.store(true);
  }
  std::atomic<bool> answered{false};
};

// The listen thread's wait for a client ends with the finish, not at the end of its
// one-second slice.
TEST(ChannelWin, ServerDestroyedWhileListeningEndsAtOnce) {
  LogRecorder log;
  auto channel = ChannelWin::Create(UniqueChannelName("listen_stop"), kRoleServer);
  ASSERT_TRUE(channel->Connect());
  ASSERT_TRUE(WaitFor([&] { return log.Has("Info", "ChannelWin::Listen: IO_PENDING. pipe_name: "); }, 5000));
  auto start = Clock::now();
  channel->Destroy();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_TRUE(log.Has("Info", "ChannelWin::Listen: channel finished. pipe_name: "));
}

// Teardown drains before it finishes: while a frame still waits to be read by the peer, a
// request from the peer reaches the listeners and its automatic reply goes out.
TEST(ChannelWin, RequestArrivingDuringTheDrainIsAnswered) {
  LogRecorder log;
  auto server = ChannelWin::Create(UniqueChannelName("drain_answer"), kRoleServer);
  server->SetListenWaitMs(50);
  server->SetDrainTimeoutMs(5000);
  auto listener = std::make_shared<AnsweringListener>();
  server->AddReactor(listener);
  ASSERT_TRUE(server->Connect());
  ScopedFileHandle client = OpenRawClient(server->GetPipeName());
  ASSERT_TRUE(client);
  ASSERT_TRUE(WaitFor([&] { return server->IsConnected(); }, 5000));
  // Not read yet: without pipe buffers its write stays in flight, so the drain waits for it.
  Message held = Text(std::string(1000, 'h'));
  ASSERT_TRUE(server->Send(held));
  Message request = Text("ping");
  request.SetType(Message::kTypeRequest);
  std::string received;
  std::string remainder;
  std::vector<Message> frames;
  std::thread destroyer([&] { server->Destroy(); });
  // No ASSERT until the destroyer is joined.
  EXPECT_TRUE(WaitFor([&] { return log.Has("Info", "ChannelWin::Destroy"); }, 5000));
  // Bounded on purpose: the drain holds the destroyer, so nothing finishes within this while.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(server->IsFinished());
  EXPECT_TRUE(test::WriteAll(client.Get(), request.ToString()));
  // The held frame is read only once the reply is on its way: the drain ends as soon as
  // nothing is queued or being written.
  EXPECT_TRUE(WaitFor([&] { return listener->answered.load(); }, 5000));
  WaitFor([&] {
    received += test::ReadAvailable(client.Get(), 20);
    frames = Message::FromString(received, remainder);
    return frames.size() >= 2;
  }, 5000);
  destroyer.join();
  ASSERT_EQ(frames.size(), 2u) << log.Dump();
  EXPECT_TRUE(frames[0] == held);
  EXPECT_EQ(frames[1].GetType(), Message::kTypeReply);
  EXPECT_EQ(frames[1].GetId(), request.GetId());
  EXPECT_EQ(frames[1].GetContent(), "pong");
  EXPECT_TRUE(server->IsFinished());
}

bool PipeBroken(HANDLE pipe) {
  DWORD available = 0;
  // A peek fails with this code once the server end is closed. Other failures do not count as
  // broken, and the error is read at once, before another call can change it.
  return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) &&
         GetLastError() == ERROR_BROKEN_PIPE;
}

TEST(ChannelWin, ConnectedChannelReleasedWithoutDestroyStopsItsThreadsBeforeClosing) {
  LogRecorder log;
  auto channel = ChannelWin::Create(UniqueChannelName("released"), kRoleServer);
  channel->SetListenWaitMs(50);
  channel->SetDrainTimeoutMs(200);
  ASSERT_TRUE(channel->Connect());
  ScopedFileHandle client = OpenRawClient(channel->GetPipeName());
  ASSERT_TRUE(client);
  // This line comes after the listeners have been told, later than the IsConnected flag, so the
  // connection is fully set up when the parts are taken.
  ASSERT_TRUE(WaitFor([&] { return log.Has("Info", "ChannelWin::Listen: Connected signal emitted for pipe: "); }, 5000));
  // Own references to both parts, so that their state can still be read after the channel has
  // gone.
  std::shared_ptr<Receiver> receiver = channel->GetReceiver();
  std::shared_ptr<Sender> sender = channel->GetSender();
  ASSERT_TRUE(receiver && sender);
  // The last reference, dropped without Destroy: the destructor has to do the teardown.
  channel.reset();
  EXPECT_TRUE(receiver->IsFinished());
  EXPECT_TRUE(sender->IsFinished());
  EXPECT_TRUE(WaitFor([&] { return PipeBroken(client.Get()); }, 2000));
  // Bounded on purpose: the finished receiver polls no more, so no failed poll is logged
  // within this while.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(log.Has("Error", "ReceiverWin::Exec: PeekNamedPipe failed.")) << log.Dump();
  // Finish and Join once more on a receiver whose channel is gone: both must return even though
  // teardown has already stopped it.
  receiver->Finish();
  receiver->Join();
}

// Holds the only outside reference to the channel and lets go of it in a callback, so the
// dispatcher's (message) or the reader's (disconnect) own hold on the channel is the last one.
class ReleasingListener : public ChannelReactor {
 public:
  explicit ReleasingListener(bool onDisconnect) : onDisconnect_(onDisconnect) {}
  void OnConnected() override {}
  void OnDisconnected() override {
    if (onDisconnect_) Release();
  }
  void OnMessage(const Message&, Message&) override {
    if (!onDisconnect_) Release();
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock);
    // The calling thread still holds the channel during the callback, so its destructor does not
    // run under this lock but when that thread lets go.
    owner.reset();
  }
  std::mutex lock;
  // This does not make a cycle, because the channel refers to its listeners only weakly.
  std::shared_ptr<ChannelWin> owner;

 private:
  bool onDisconnect_;
};

// Records the log and holds the receiver's destructor at its last line until the test has
// looked: a receiver freed under its own running dispatcher cannot crash the process first.
class ReceiverEndGate {
 public:
  ReceiverEndGate() {
    IpcSetLogger([this](const char* level, const char* text) {
      std::unique_lock<std::mutex> lock(lock_);
      lines_.push_back(std::string(level) + ": " + text);
      // The whole text is compared, so only this line is held; others are recorded and pass.
      if (std::string(text) != "ReceiverWin::~ReceiverWin") return;
      reached_ = true;
      signal_.notify_all();
      // The wait releases the lock, so Lines and Open work meanwhile. The five-second limit keeps
      // a failed test from hanging the thread forever.
      signal_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
    });
  }
  ~ReceiverEndGate() {
    // Opened before the logger is removed, so a thread still held in it is let go.
    Open();
    IpcSetLogger(nullptr);
  }
  bool WaitReached() {
    std::unique_lock<std::mutex> lock(lock_);
    return signal_.wait_for(lock, std::chrono::seconds(5), [&] { return reached_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    signal_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  std::vector<std::string> lines_;
  bool reached_ = false;
  bool open_ = false;
};

TEST(ChannelWin, LastReferenceLetGoOnTheChannelsOwnThreadTearsDownCleanly) {
  for (bool onDisconnect : {false, true}) {
    SCOPED_TRACE(onDisconnect ? "reader" : "dispatcher");
    // Declared before the listener and the client, so it is destroyed last and records the whole
    // teardown.
    ReceiverEndGate gate;
    auto listener = std::make_shared<ReleasingListener>(onDisconnect);
    std::weak_ptr<ChannelWin> weakChannel;
    ScopedFileHandle client;
    {
      auto channel = ChannelWin::Create(UniqueChannelName("released_on_own_thread"), kRoleServer);
      channel->SetListenWaitMs(50);
      channel->SetDrainTimeoutMs(200);
      channel->AddReactor(listener);
      ASSERT_TRUE(channel->Connect());
      client = OpenRawClient(channel->GetPipeName());
      ASSERT_TRUE(client);
      ASSERT_TRUE(WaitFor([&] {
        auto lines = gate.Lines();
        return std::find(lines.begin(), lines.end(),
                         "Info: ChannelWin::Listen: Connected signal emitted for pipe: " +
                             channel->GetPipeName()) != lines.end();
      }, 5000));
      weakChannel = channel;
      // Keeps Release out until the owner is in place; a callback that came earlier would find
      // nothing to let go of.
      std::lock_guard<std::mutex> guard(listener->lock);
      // Moved, not copied: from here the listener holds the test's only strong reference, and
      // weakChannel shows when the channel is gone.
      listener->owner = std::move(channel);
    }
    if (onDisconnect) {
      // Closing the client breaks the pipe, which the reader reports through OnDisconnected; in
      // the other case a message brings the dispatcher to OnMessage.
      client.Reset();
    } else {
      ASSERT_TRUE(test::WriteAll(client.Get(), test::MakeFrame("let go")));
    }
    ASSERT_TRUE(gate.WaitReached());
    // The receiver's destructor is held at its last line, so the channel must already have been
    // destroyed by then.
    EXPECT_TRUE(weakChannel.expired());
    // The disconnect case has closed its client, so only the message case can check that the
    // server's end is closed.
    if (client) {
      EXPECT_TRUE(PipeBroken(client.Get()));
    }
    // The channel's teardown ended (its threads joined, the pipe closed) before the receiver
    // went, and no thread was joined from itself.
    auto lines = gate.Lines();
    auto end = std::find(lines.begin(), lines.end(), "Debug: ChannelWin::Destroy: receiver threads end...");
    EXPECT_NE(end, lines.end());
    // Reads the lines as level and text, so a Fatal from any step of the teardown fails the test.
    for (const std::string& line : lines) EXPECT_NE(line.rfind("Fatal: ", 0), 0u) << line;
    // After a failure the gate stays shut here, and its destructor opens it.
    if (!::testing::Test::HasFailure()) gate.Open();
  }
}

TEST(ChannelWin, UnsafeChannelNameIsRefused) {
  LogRecorder log;
  // A name with path parts could lead outside the intended pipe name, so Connect refuses it and
  // logs an error.
  auto channel = ChannelWin::Create("..\\evil", kRoleServer);
  EXPECT_FALSE(channel->Connect());
  EXPECT_TRUE(log.Has("Error", "ChannelWin::Connect: invalid channel name."));
}

}  // namespace
}  // namespace zel::ipc
