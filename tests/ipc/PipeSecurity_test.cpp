/*
 * Checks who may use a pipe: the access list it is created with, and the test of the process at
 * the other end. PipeApi is a table of system calls; tests that need other answers start from the
 * real table, replace single entries and install it before creating a channel, so the rest still
 * runs on real pipes. CheckPeer is tried alone first, then through the client's Connect and the
 * server's Listen, where the outcome is read from the log and the channel's state.
 */
#include "foundation/TokenUser.h"
#include "ipc/PipeSecurity.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <atomic>

#include "ipc/ChannelWin.h"
#include "ipc/PipeName.h"
#include "ipc/PipeSecurityDescriptor.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/PeerProcess.h"
#include "tests/support/ScopedSeam.h"

namespace zel::ipc {
namespace {

using test::LogRecorder;
using test::PeerProcess;
using test::UniqueChannelName;
using test::WaitFor;
using test::Wide;

constexpr char kUser[] = "S-1-5-21-1-2-3-1001";

std::string SidText(PSID sid) {
  std::string out;
  // A SID that cannot be converted becomes "?", which matches no expected entry and so fails the
  // comparison.
  return SidToString(sid, out) ? out : "?";
}

TEST(PipeSecurity, AccessListReadBackHoldsSystemAdministratorsAndTheUserOnly) {
  // In SDDL, D:P is an access list protected from inherited entries, GA is full generic access, SY
  // is LocalSystem and BA the built-in Administrators group.
  EXPECT_EQ(BuildPipeSddl(kUser), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-1-2-3-1001)");
  ScopedLocalMemory descriptor;
  u32 error = 0;
  ASSERT_TRUE(BuildPipeSecurityDescriptor(kUser, descriptor, error)) << error;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.Get(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted));
  // A missing or null access list would grant access to everyone, so both are ruled out before the
  // entries are counted.
  ASSERT_TRUE(present && dacl);
  ASSERT_EQ(dacl->AceCount, 3);
  std::vector<std::string> sids;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(GENERIC_ALL));
    // SidStart is the first part of a SID stored within the entry itself, so its address is the
    // SID.
    sids.push_back(SidText(&ace->SidStart));
  }
  EXPECT_EQ(sids, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544", kUser}));
}

TEST(PipeSecurity, NoSidNoDescriptor) {
  ScopedLocalMemory descriptor;
  u32 error = 0;
  // Without a SID the build must fail with an error instead of producing a descriptor that leaves
  // out the user.
  EXPECT_FALSE(BuildPipeSecurityDescriptor("", descriptor, error));
  EXPECT_EQ(error, static_cast<u32>(ERROR_NONE_MAPPED));
  EXPECT_FALSE(BuildPipeSecurityDescriptor("not a sid", descriptor, error));
}

// Keeps the real table except for the process ids and the user SID, where both ends give the same
// answer. The lambdas copy their values because they outlive this call. An empty sid stands for a
// process whose user cannot be read.
PipeApi FakeSystem(u32 pid, bool pidKnown, std::string sid) {
  PipeApi system = RealPipeApi();
  system.serverProcessId = [=](void*, u32& out) {
    out = pid;
    return pidKnown;
  };
  system.clientProcessId = system.serverProcessId;
  system.processUserSid = [=](u32, std::string& out) {
    out = sid;
    return !sid.empty();
  };
  return system;
}

// A missing or zero pid is refused first, then a process without a readable SID. After that the
// peer's SID must equal the one in the pipe name or be LocalSystem; an empty name SID therefore
// matches no ordinary user.
TEST(PipeSecurity, PeerDecisionTable) {
  struct Case {
    const char* what;
    u32 pid;
    bool pidKnown;
    std::string peerSid, nameSid;
    PeerVerdict expected;
  } cases[] = {
      {"same user", 42, true, kUser, kUser, PeerVerdict::kTrusted},
      {"LocalSystem", 42, true, "S-1-5-18", kUser, PeerVerdict::kTrusted},
      {"another user", 42, true, "S-1-5-21-9-9-9-666", kUser, PeerVerdict::kWrongUser},
      {"LocalService is not enough", 42, true, "S-1-5-19", kUser, PeerVerdict::kWrongUser},
      {"pid 0", 0, true, kUser, kUser, PeerVerdict::kNoProcessId},
      {"pid unknown", 42, false, kUser, kUser, PeerVerdict::kNoProcessId},
      {"process cannot be opened", 42, true, "", kUser, PeerVerdict::kNoIdentity},
      {"no SID in the name", 42, true, kUser, "", PeerVerdict::kWrongUser},
  };
  for (const Case& c : cases) {
    for (bool peerIsServer : {true, false}) {
      std::string seen;
      // The null pipe handle is enough here, since the replaced entries never look at it.
      EXPECT_EQ(CheckPeer(FakeSystem(c.pid, c.pidKnown, c.peerSid), nullptr, peerIsServer, c.nameSid, seen),
                c.expected)
          << c.what;
    }
  }
}

TEST(PipeSecurity, RealPeerCheckOnAPipeOfThisProcess) {
  auto pipes = test::MakePipePair();
  ASSERT_TRUE(pipes.server && pipes.client);
  u32 serverPid = 0, clientPid = 0;
  ASSERT_TRUE(RealPipeApi().serverProcessId(pipes.client.Get(), serverPid));
  ASSERT_TRUE(RealPipeApi().clientProcessId(pipes.server.Get(), clientPid));
  EXPECT_EQ(serverPid, GetCurrentProcessId());
  EXPECT_EQ(clientPid, GetCurrentProcessId());
  std::string own;
  ASSERT_TRUE(GetProcessUserSidString(*CurrentIdentityProvider(), own));
  std::string seen;
  // Seen from the client's handle the peer is the server, hence true. Both ends belong to this
  // process, so the peer's SID has to be its own.
  EXPECT_EQ(CheckPeer(RealPipeApi(), pipes.client.Get(), true, own, seen), PeerVerdict::kTrusted);
  EXPECT_EQ(seen, own);
  EXPECT_EQ(CheckPeer(RealPipeApi(), pipes.client.Get(), true, "S-1-5-21-9-9-9-666", seen),
            PeerVerdict::kWrongUser);
}

// Installs a pipe table for one test.
struct ScopedPipeApi {
  explicit ScopedPipeApi(PipeApi api) : seam(&SetPipeApiForTesting, std::move(api)) {}
  zel::test::ScopedSeam<PipeApi> seam;
};

TEST(PipeSecurity, ServerPipeIsFirstInstanceLocalOnlyAndNotInheritable) {
  struct Seen {
    u32 openMode = 0, pipeMode = 0;
    // The starting values are the opposite of what is expected, so the test also fails if the hook
    // below never runs.
    BOOL inherit = TRUE;
    int aces = -1;
  };
  auto seen = std::make_shared<Seen>();
  PipeApi system = RealPipeApi();
  auto real = system.createServerPipe;
  // real is a copy of the original entry, taken before the replacement, so the hook can pass the
  // call on without calling itself.
  system.createServerPipe = [seen, real](const std::wstring& name, u32 openMode, u32 pipeMode,
                                         void* attributes) {
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(attributes);
    seen->openMode = openMode;
    seen->pipeMode = pipeMode;
    seen->inherit = sa->bInheritHandle;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted) && dacl) {
      seen->aces = dacl->AceCount;
    }
    return real(name, openMode, pipeMode, attributes);
  };
  ScopedPipeApi installed(system);
  auto channel = ChannelWin::Create(UniqueChannelName("flags"), kRoleServer);
  channel->SetListenWaitMs(50);
  ASSERT_TRUE(channel->Connect());
  channel->Destroy();
  EXPECT_TRUE(seen->openMode & FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_TRUE(seen->openMode & FILE_FLAG_OVERLAPPED);
  // PIPE_ACCESS_DUPLEX consists of two bits, inbound and outbound. A plain non-zero test would
  // pass with one of them.
  EXPECT_EQ(seen->openMode & PIPE_ACCESS_DUPLEX, static_cast<u32>(PIPE_ACCESS_DUPLEX));
  EXPECT_TRUE(seen->pipeMode & PIPE_REJECT_REMOTE_CLIENTS);
  EXPECT_TRUE(seen->pipeMode & PIPE_TYPE_MESSAGE);
  EXPECT_FALSE(seen->inherit);
  EXPECT_EQ(seen->aces, 3);
}

TEST(PipeSecurity, NameAlreadyCreatedByAnotherProcessIsNotServed) {
  LogRecorder log;
  PipeApi system = RealPipeApi();
  // What FILE_FLAG_FIRST_PIPE_INSTANCE answers when the name exists already; Wine ignores it.
  system.createServerPipe = [](const std::wstring&, u32, u32, void*) -> void* {
    // ERROR_ACCESS_DENIED is 5, the error_code expected in the log line below.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  };
  ScopedPipeApi installed(system);
  auto channel = ChannelWin::Create(UniqueChannelName("squatted"), kRoleServer);
  EXPECT_FALSE(channel->Connect());
  EXPECT_TRUE(log.Has("Error", "ChannelWin::EstablishServerConnection: failed to create named pipe. error_code: 5, pipe_name: "))
      << log.Dump();
  channel->Destroy();
}

TEST(PipeSecurity, ClientRefusesAServerOfAnotherUser) {
  LogRecorder log;
  std::string name = UniqueChannelName("impostor");
  PeerProcess server = PeerProcess::Stub(Wide(name), L"server", L"echo");
  // The stub is a real server process, but the pid 4242 and its SID are made up. The client
  // therefore reaches a working pipe and must still give it up because of the identity alone.
  ScopedPipeApi installed(FakeSystem(4242, true, "S-1-5-21-9-9-9-666"));
  auto channel = ChannelWin::Create(name, kRoleClient);
  channel->SetTimeout(5);
  EXPECT_FALSE(channel->Connect());
  EXPECT_TRUE(log.Has("Error", "ChannelWin::EstablishClientConnection: refused the other end of the pipe: peer process runs as another user"))
      << log.Dump();
  EXPECT_EQ(channel->GetHandle(), InvalidPipeHandle());
  channel->Destroy();
}

TEST(PipeSecurity, ServerRefusesAClientWhosePidIsUnknown) {
  LogRecorder log;
  // The pid query succeeds but yields 0, which has to be refused just like a failed query.
  ScopedPipeApi installed(FakeSystem(0, true, kUser));
  auto channel = ChannelWin::Create(UniqueChannelName("pidzero"), kRoleServer);
  channel->SetListenWaitMs(50);
  ASSERT_TRUE(channel->Connect());
  PeerProcess client = PeerProcess::Stub(Wide(channel->GetName()), L"client", L"echo");
  EXPECT_TRUE(WaitFor([&] { return log.Has("Error", "ChannelWin::Listen: refused the other end of the pipe: peer process id unknown"); }, 5000))
      << log.Dump();
  // After a refusal the server must go back to waiting, not stop listening.
  EXPECT_TRUE(WaitFor([&] { return log.Has("Info", "ChannelWin::Listen: waiting for the next client. pipe_name: "); }, 5000));
  EXPECT_FALSE(channel->IsConnected());
  channel->Destroy();
  EXPECT_TRUE(log.Has("Warn", "ChannelWin::Listen: pipe not connected: "));
  EXPECT_FALSE(channel->IsConnected());
}

TEST(PipeSecurity, RefusedClientDoesNotKeepTheRightfulOneOut) {
  LogRecorder log;
  auto calls = std::make_shared<std::atomic<int>>(0);
  PipeApi system = RealPipeApi();
  auto real = system.clientProcessId;
  // The first client to arrive cannot be identified; every later one is this process.
  system.clientProcessId = [calls, real](void* pipe, u32& pid) {
    // The counter is atomic because the server may ask from another thread than the test's own.
    // Only the first query gets pid 0.
    if (calls->fetch_add(1) == 0) {
      pid = 0;
      return true;
    }
    return real(pipe, pid);
  };
  ScopedPipeApi installed(system);
  std::string name = UniqueChannelName("refused_first");
  auto server = ChannelWin::Create(name, kRoleServer);
  server->SetListenWaitMs(50);
  ASSERT_TRUE(server->Connect());
  auto intruder = ChannelWin::Create(name, kRoleClient);
  intruder->SetTimeout(3);
  // The result is not checked: the refusal is the server's decision, so the test waits for the
  // server's log line instead.
  intruder->Connect();
  ASSERT_TRUE(WaitFor([&] { return log.Has("Error", "ChannelWin::Listen: refused the other end of the pipe: peer process id unknown"); }, 5000))
      << log.Dump();
  auto rightful = ChannelWin::Create(name, kRoleClient);
  rightful->SetTimeout(3);
  EXPECT_TRUE(rightful->Connect()) << log.Dump();
  EXPECT_TRUE(WaitFor([&] { return server->IsConnected(); })) << log.Dump();
  // One query for each client: the refused one was not examined again, and the second passed at
  // its first attempt.
  EXPECT_EQ(calls->load(), 2);
  rightful->Destroy();
  intruder->Destroy();
  server->Destroy();
}

}  // namespace
}  // namespace zel::ipc
