/*
 * Drives the flat Ipc functions by integer id, both inside one process and between a client and a
 * server in separate processes. The plain callbacks carry no context pointer, so they record into
 * the process-wide g_seen, which the tests poll while other threads fill it; a child process fills
 * its own copy. The usual order is create, configure, register callbacks, connect, talk,
 * unregister, destroy, shut down. The counters are never reset, so tests that can run after others
 * compare against a value read beforehand.
 */
#include "ipc/IpcInterface.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ChannelWin.h"
#include "ipc/IpcChannelRegistry.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/PeerProcess.h"
#include "tests/support/ChildProcess.h"

namespace zel::ipc {
namespace {

using test::PeerProcess;
using test::UniqueChannelName;
using test::WaitFor;
using test::Wide;

// What the plain callbacks saw, for the process that runs them.
struct Seen {
  // Guards the two vectors only; the atomics are read and written without it.
  std::mutex lock;
  std::vector<std::string> messages;
  std::vector<std::string> logs;
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
  std::atomic<std::int32_t> lastId{0};
  bool Saw(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
  // Matches the text anywhere in a line, not just at its start. Stored lines begin with the level,
  // so a search for a message alone still finds it.
  int LogCount(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
      return l.find(prefix) != std::string::npos;
    }));
  }
};
Seen g_seen;

void OnConnected(std::int32_t id) {
  // Stored before the counter goes up, so a thread that sees the new count also sees an id at
  // least that recent.
  g_seen.lastId = id;
  g_seen.connected.fetch_add(1);
}
void OnDisconnected(std::int32_t id) {
  g_seen.lastId = id;
  g_seen.disconnected.fetch_add(1);
}

// Replies "re:" + text, except to "ping", which it answers with a plain message of its own.
thread_local std::string t_reply;
void OnMessage(const char* text, const char** reply, std::int32_t id) {
  {
    // The lock ends with this block, before IpcSend. OnLog takes the same non-recursive mutex, so
    // a line logged by IpcSend on this thread would otherwise lock it twice.
    std::lock_guard<std::mutex> guard(g_seen.lock);
    g_seen.messages.push_back(text);
  }
  // This branch leaves *reply untouched; the answer travels as a separate message sent on the same
  // channel id.
  if (std::string(text) == "ping") {
    IpcSend("pong", id);
    return;
  }
  // The caller gets a bare pointer, so the text must outlive this call. Being per thread, it stays
  // valid until the same thread handles its next replied message, and other threads cannot
  // overwrite it.
  t_reply = std::string("re:") + text;
  *reply = t_reply.c_str();
}
void OnLog(const char* level, const char* message) {
  std::lock_guard<std::mutex> guard(g_seen.lock);
  g_seen.logs.push_back(std::string(level) + " " + message);
}

const IpcCallbacks kCallbacks{&OnConnected, &OnDisconnected, &OnMessage};

// The other process: a server channel driven through the flat interface only. Exits 0 once its
// client has connected, talked and gone away.
ZEL_CHILD_MODE(flat_server) {
  // Each exit code names the step that failed: 2 no channel name, 3 create, 4 register or connect,
  // 5 wrong counts or messages.
  if (argc < 2) return 2;
  std::int32_t id = 0;
  if (!IpcCreateChannel(&id, argv[1], 0)) return 3;
  IpcSetChannelFeature(true, id);
  void* handle = IpcRegisterCallbacks(&kCallbacks, id);
  if (!handle || !IpcConnect(id)) return 4;
  // The deadline keeps the process from staying behind when no client ever comes; it then leaves
  // with 5.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_seen.disconnected.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool ok = g_seen.connected.load() == 1 && g_seen.disconnected.load() == 1 && g_seen.Saw("ping") &&
            g_seen.Saw("hello");
  IpcUnregisterCallbacks(handle, id);
  IpcDestroyChannel(id);
  IpcShutdown();
  return ok ? 0 : 5;
}

TEST(IpcInterface, TwoProcessesTalkThroughTheFlatInterface) {
  IpcSetLogCallback(&OnLog);
  std::string name = UniqueChannelName("flat");
  PeerProcess server = PeerProcess::Child(L"flat_server", Wide(name));
  ASSERT_TRUE(server.started());

  std::int32_t id = 0;
  ASSERT_TRUE(IpcCreateChannel(&id, name.c_str(), 1));
  EXPECT_TRUE(IpcSetChannelFeature(true, id));
  EXPECT_TRUE(IpcSetTimeout(5, id));
  void* handle = IpcRegisterCallbacks(&kCallbacks, id);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(IpcSend("before connect", id));
  ASSERT_TRUE(IpcConnect(id));
  // The absolute count holds only while nothing earlier in this process has connected.
  EXPECT_EQ(g_seen.connected.load(), 1);  // on this thread, before IpcConnect returned
  EXPECT_EQ(g_seen.lastId.load(), id);

  ASSERT_TRUE(IpcSend("ping", id));
  EXPECT_TRUE(WaitFor([] { return g_seen.Saw("pong"); }));

  // A request through the channel behind the id: the server's message callback answers it.
  auto channel = IpcChannelRegistry::GetInstance()->GetChannel(id);
  ASSERT_TRUE(channel);
  Message request, reply;
  request.SetContent("hello");
  // The server's OnMessage records "hello" and sets "re:hello" as the reply, which ends this wait
  // and leaves nothing pending.
  ASSERT_TRUE(channel->SendAndWait(request, reply));
  EXPECT_EQ(reply.GetContent(), "re:hello");
  EXPECT_EQ(IpcPendingCount(id), 0);

  IpcUnregisterCallbacks(handle, id);
  // Dropping the client end is what lets the server's loop finish: its disconnected count reaches
  // 1 and it can exit with 0.
  EXPECT_TRUE(IpcDestroyChannel(id));
  EXPECT_EQ(server.WaitForExit(10000), 0);  // its disconnected callback ran
  EXPECT_GE(g_seen.LogCount("Info ChannelWin::Connect: succ = 1, channel_id: " + name), 1);
  IpcShutdown();
}

TEST(IpcInterface, ServerSideDisconnectedCallbackWhenTheClientProcessEnds) {
  std::string name = UniqueChannelName("flatsrv");
  std::int32_t id = 0;
  ASSERT_TRUE(IpcCreateChannel(&id, name.c_str(), 0));
  void* handle = IpcRegisterCallbacks(&kCallbacks, id);
  ASSERT_TRUE(handle);
  // The cast gives access to SetListenWaitMs, which has to be called before IpcConnect starts the
  // listening.
  auto channel = std::dynamic_pointer_cast<ChannelWin>(IpcChannelRegistry::GetInstance()->GetChannel(id));
  ASSERT_TRUE(channel);
  channel->SetListenWaitMs(50);
  int connectedBefore = g_seen.connected.load();
  ASSERT_TRUE(IpcConnect(id));
  // For a server, IpcConnect succeeds without a peer, whereas a client's callback has already run
  // when the call returns.
  EXPECT_EQ(g_seen.connected.load(), connectedBefore);  // no client yet
  int before = g_seen.disconnected.load();
  {
    PeerProcess client = PeerProcess::Stub(Wide(name), L"client", L"echo");
    ASSERT_TRUE(WaitFor([&] { return g_seen.connected.load() == connectedBefore + 1; }, 5000));
    ASSERT_TRUE(IpcSend("via flat", id));
    ASSERT_TRUE(WaitFor([] { return g_seen.Saw("echo:via flat"); }));
  }  // ended by its pid
  EXPECT_TRUE(WaitFor([&] { return g_seen.disconnected.load() == before + 1; }, 5000));
  // The channel is still registered here, as the successful destroy below shows; the send fails
  // because the peer is gone.
  EXPECT_FALSE(IpcSend("after the break", id));
  EXPECT_TRUE(IpcDestroyChannel(id));
  IpcShutdown();
}

TEST(IpcInterface, EveryFunctionWithAnUnknownId) {
  // Lies outside the 1000 to 2999 range that created ids fall in, so it cannot match a real
  // channel.
  const std::int32_t unknown = 424242;
  // The first pass creates no channel; the second has one live, so the lookup must also miss among
  // existing entries.
  for (int withRegistry = 0; withRegistry < 2; ++withRegistry) {
    if (withRegistry) {
      std::int32_t id = 0;
      ASSERT_TRUE(IpcCreateChannel(&id, "some_channel", 1));
      ASSERT_NE(id, unknown);
    }
    EXPECT_FALSE(IpcSetChannelFeature(true, unknown));
    EXPECT_FALSE(IpcSetTimeout(3, unknown));
    EXPECT_EQ(IpcRegisterCallbacks(&kCallbacks, unknown), nullptr);
    EXPECT_FALSE(IpcConnect(unknown));
    EXPECT_EQ(IpcPendingCount(unknown), 0);
    EXPECT_FALSE(IpcSend("x", unknown));
    // The pointer is made up and must not be dereferenced. There is no result to check; getting
    // past this line is the test.
    IpcUnregisterCallbacks(reinterpret_cast<void*>(0x1234), unknown);
    EXPECT_FALSE(IpcDestroyChannel(unknown));
  }
  IpcShutdown();
}

TEST(IpcInterface, IdsRoleCheckAndRenumberingAfterShutdown) {
  IpcShutdown();
  // The -1 shows that a refused role leaves the output id unwritten.
  std::int32_t id = -1;
  EXPECT_FALSE(IpcCreateChannel(&id, "roles", 2));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(IpcCreateChannel(nullptr, "roles", 1));
  EXPECT_FALSE(IpcCreateChannel(&id, nullptr, 1));
  std::int32_t first = 0, second = 0;
  ASSERT_TRUE(IpcCreateChannel(&first, "roles", 1));
  ASSERT_TRUE(IpcCreateChannel(&second, "roles", 0));
  // The id range depends on the role: 1000 to 1999 for role 1, 2000 to 2999 for role 0. The shared
  // name does not matter.
  EXPECT_GE(first, 1000);
  EXPECT_LE(first, 1999);
  EXPECT_GE(second, 2000);
  EXPECT_LE(second, 2999);
  EXPECT_FALSE(IpcSetTimeout(-1, first));
  EXPECT_TRUE(IpcSetTimeout(0, first));
  IpcShutdown();
  IpcShutdown();  // the second does nothing
  EXPECT_FALSE(IpcSetTimeout(3, first));
  std::int32_t again = 0;
  ASSERT_TRUE(IpcCreateChannel(&again, "roles", 1));
  // Only the range is checked, since the new id may or may not equal the one from before the
  // shutdown.
  EXPECT_GE(again, 1000);
  EXPECT_LE(again, 1999);
  IpcShutdown();
}

TEST(IpcInterface, UnregisterTwiceAndDestroyTwice) {
  std::int32_t id = 0;
  ASSERT_TRUE(IpcCreateChannel(&id, "twice", 0));
  void* handle = IpcRegisterCallbacks(nullptr, id);  // a listener without callbacks
  ASSERT_NE(handle, nullptr);
  void* other = IpcRegisterCallbacks(&kCallbacks, id);
  EXPECT_NE(other, handle);
  IpcUnregisterCallbacks(handle, id);
  // The handle is already stale here, and the call must tolerate it. The other listener stays
  // registered until the channel is destroyed.
  IpcUnregisterCallbacks(handle, id);
  EXPECT_TRUE(IpcDestroyChannel(id));  // never connected
  EXPECT_FALSE(IpcDestroyChannel(id));
  IpcShutdown();
}

TEST(IpcInterface, DestroyTakesTheChannelOutOfTheRegistryBeforeTearingItDown) {
  std::int32_t id = 0;
  ASSERT_TRUE(IpcCreateChannel(&id, UniqueChannelName("destroy_order").c_str(), 0));
  std::atomic<bool> foundDuringTeardown{false};
  std::atomic<bool> reconnected{false};
  std::thread connector;
  // At the start of the teardown: is the id still there, and can another thread connect it?
  IpcSetLogger([&](const char*, const char* text) {
    // Lines logged by the calls below come back into this lambda and must return here, or it would
    // recurse.
    if (std::string(text) != "ChannelWin::Destroy") return;
    foundDuringTeardown.store(IpcSetChannelFeature(true, id));
    connector = std::thread([&] { reconnected.store(IpcConnect(id)); });
    // Holds up the teardown so that the connecting thread gets its attempt while the destroy is
    // still in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  EXPECT_TRUE(IpcDestroyChannel(id));
  // The lambda refers to locals of this test, so it has to be removed before they go out of scope.
  IpcSetLogger(nullptr);
  // Destroying a thread object that is still joinable ends the process; the join also makes the
  // result final before it is read.
  if (connector.joinable()) connector.join();
  EXPECT_FALSE(foundDuringTeardown.load());
  EXPECT_FALSE(reconnected.load());
  EXPECT_FALSE(IpcDestroyChannel(id));
  IpcShutdown();
}

std::atomic<int> g_logLines{0};
void CountLog(const char*, const char*) { g_logLines.fetch_add(1); }

TEST(IpcInterface, NullLogCallbackSilencesTheLibrary) {
  IpcSetLogCallback(&CountLog);
  std::int32_t id = 0;
  ASSERT_TRUE(IpcCreateChannel(&id, "logs", 1));
  IpcSetTimeout(1, id);
  EXPECT_GT(g_logLines.load(), 0);
  IpcSetLogCallback(nullptr);
  int before = g_logLines.load();
  // The same kind of call that is logged while a callback is set, so an unchanged count means the
  // line was dropped.
  IpcSetTimeout(2, id);
  IpcDestroyChannel(id);
  EXPECT_EQ(g_logLines.load(), before);
  IpcShutdown();
}

// Whatever replaced the library's sink in between, the next IpcSetLogCallback puts the flat
// callback back in charge.
TEST(IpcInterface, LogCallbackSetAgainAfterAnotherSinkReceivesTheLines) {
  auto channel = ChannelWin::Create("log_sink", kRoleClient);
  const std::function<void()> replacements[] = {
      [] { IpcSetLogger(nullptr); },
      [&] { channel->SetLogger([](const char*, const char*) {}); },
  };
  for (const auto& replace : replacements) {
    IpcSetLogCallback(&CountLog);
    replace();
    // Passes the same pointer as before the replacement, so the call must install the sink again
    // even though the callback has not changed.
    IpcSetLogCallback(&CountLog);
    int before = g_logLines.load();
    channel->SetTimeout(4);
    // SetTimeout logs one line. Exactly one more means the callback is back and is not installed
    // twice.
    EXPECT_EQ(g_logLines.load(), before + 1);
  }
  IpcSetLogCallback(nullptr);
}

TEST(IpcInterface, ShutdownDestroysAListeningServerQuickly) {
  std::int32_t id = 0;
  ASSERT_TRUE(IpcCreateChannel(&id, UniqueChannelName("shutdown").c_str(), 0));
  // Keeping this shared pointer lets the test inspect the channel's handle after the shutdown has
  // removed its id.
  auto channel = std::dynamic_pointer_cast<ChannelWin>(IpcChannelRegistry::GetInstance()->GetChannel(id));
  channel->SetListenWaitMs(50);
  ASSERT_TRUE(IpcConnect(id));
  auto start = std::chrono::steady_clock::now();
  IpcShutdown();
  // No client ever connects, so the shutdown has to end a server that is still listening; the
  // bound leaves ample room above the 50 ms listen wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(channel->GetHandle(), InvalidPipeHandle());
  EXPECT_FALSE(IpcSend("gone", id));
}

}  // namespace
}  // namespace zel::ipc
