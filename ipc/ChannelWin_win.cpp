#include "ipc/ChannelWin.h"

#include <windows.h>

#include "foundation/Clock.h"
#include "foundation/Guard.h"
#include "foundation/TextConversion.h"
#include "ipc/PipeName.h"
#include "ipc/PipeSecurity.h"
#include "ipc/PipeSecurityDescriptor.h"
#include "ipc/ReceiverWin.h"
#include "ipc/SenderWin.h"

namespace zel::ipc {

namespace {

constexpr DWORD kServerOpenMode =
    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD kServerPipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kClientFlags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;

std::string Num(unsigned long long n) { return std::to_string(n); }

}  // namespace

std::shared_ptr<ChannelWin> ChannelWin::Create(std::string name, i32 role) {
  return std::make_shared<ChannelWin>(std::move(name), role);
}

ChannelWin::ChannelWin(std::string name, i32 role) : ChannelImpl(std::move(name), role) {}

ChannelWin::~ChannelWin() {
  // Owners call Destroy first, but the last reference can also go without it (a Connect that
  // came after a Destroy, or a listener call on the dispatcher or reader that held the last
  // reference). Then the same teardown runs here, so no thread outlives the pipe it uses; on
  // one of the channel's own threads that thread is left to end by itself.
  if (!pipe_ && !listen_.joinable()) return;
  try {
    IpcLog("Warn", "ChannelWin::~ChannelWin: channel released without Destroy, tearing down. channel_id: " +
                       name_);
    TearDown(true);
  } catch (...) {
    IpcLog("Fatal", "ChannelWin::~ChannelWin: teardown failed. channel_id: " + name_);
  }
  if (listen_.joinable()) listen_.detach();
}

std::string ChannelWin::PipeSid() { return ChoosePipeSid(*CurrentIdentityProvider(), role_); }

std::string ChannelWin::GetPipeName() { return BuildPipeName(name_, PipeSid()); }

bool ChannelWin::Connect() {
  std::lock_guard<std::mutex> guard(connectLock_);
  IpcLog("Info", "ChannelWin::Connect: " + name_);
  bool ok = false;
  if (!IsValidChannelName(name_)) {
    IpcLog("Error", "ChannelWin::Connect: invalid channel name. channel_id: " + name_);
  } else if (pipe_ || listen_.joinable()) {
    // One connection per Connect: Destroy first, then Connect again.
    IpcLog("Warn", "ChannelWin::Connect: channel already has a pipe; destroy it first. channel_id: " +
                       name_);
  } else if (role_ == kRoleServer) {
    finished_.store(false);  // a destroyed channel can be connected again
    ok = EstablishServerConnection();
    if (ok) {
      try {
        listen_ = std::thread([this] {
          RunGuardedReporting("ChannelWin::Listen", IpcGuardReport{}, [this] { Listen(); });
        });
      } catch (const std::exception& e) {
        IpcLog("Fatal", std::string("ChannelWin::Connect: exception captured:") + e.what() +
                            ", channel_id: " + name_);
        ok = false;
      }
    }
  } else {
    finished_.store(false);
    ok = EstablishClientConnection();
    if (ok) Connected();
  }
  IpcLog("Info", "ChannelWin::Connect: succ = " + std::string(ok ? "1" : "0") +
                     ", channel_id: " + name_);
  return ok;
}

void ChannelWin::Connected() {
  if (finished_.load()) {
    IpcLog("Warn", "ChannelWin::Connected: skipped because channel is finished. channel_id: " + name_);
    return;
  }
  // The listen thread holds no reference of its own: this one keeps the channel alive for the
  // call even if its last owner lets go meanwhile (null once the channel is being destroyed).
  std::shared_ptr<ReceiveReactor> self = ReceiveReactor::weak_from_this().lock();
  auto receiver = std::make_shared<ReceiverWin>(GetHandle(), name_);
  receiver->AddReactor(ReceiveReactor::weak_from_this());
  auto sender = std::make_shared<SenderWin>(GetHandle(), name_);
  receiver->AddReactor(sender);
  // Checked under the lock that Destroy's finish takes: parts made after the finish are never
  // stored, and parts stored before it are finished and joined by that Destroy.
  if (!InstallParts(sender, receiver)) {
    IpcLog("Warn", "ChannelWin::Connected: skipped because channel is finished. channel_id: " + name_);
    return;
  }
  sender->Init();
  // Connected and told before the receiver starts: a request that is already waiting in the
  // pipe reaches the listeners after OnConnected, and its reply finds the channel connected.
  connected_.store(true);
  try {
    ChannelImpl::Connected();
  } catch (...) {
    receiver->Init();
    throw;
  }
  receiver->Init();
}

void ChannelWin::ClosePipe() { pipe_.Reset(); }

PipeHandle ChannelWin::GetHandle() { return pipe_ ? pipe_.Get() : InvalidPipeHandle(); }

void ChannelWin::Destroy() {
  std::lock_guard<std::mutex> guard(connectLock_);
  IpcLog("Info", "ChannelWin::Destroy");
  TearDown(false);
}

void ChannelWin::JoinListenThread(bool inDestructor) {
  if (!listen_.joinable()) return;
  if (inDestructor && listen_.get_id() == std::this_thread::get_id()) {
    // The last reference went at the end of Connected; the thread ends right after it.
    listen_.detach();
    return;
  }
  try {
    listen_.join();
  } catch (const std::exception& e) {
    IpcLog("Fatal", std::string(inDestructor ? "ChannelWin::~ChannelWin" : "ChannelWin::Destroy") +
                        ": exception captured:" + e.what());
  }
}

void ChannelWin::TearDown(bool inDestructor) {
  // Finished first, then the listen thread is joined: a client arriving now is not wired, and
  // a Connected already under way has stored its parts before the finish step below runs.
  MarkFinished();
  JoinListenThread(inDestructor);
  std::shared_ptr<Sender> sender = GetSender();
  std::shared_ptr<Receiver> receiver = GetReceiver();
  if (sender) sender->WaitForQueue(drainMs_.load(), true);
  Finish();
  if (receiver && !inDestructor) {
    receiver->RemoveReactor(ReceiveReactor::weak_from_this());
    if (sender) receiver->RemoveReactor(sender);
  }
  IpcLog("Debug", "ChannelWin::Destroy: waiting for threads to end...");
  IpcLog("Debug", "ChannelWin::Destroy: listen thread end...");
  if (sender) sender->Join();
  IpcLog("Debug", "ChannelWin::Destroy: sender threads end...");
  // On the reader or the dispatcher (destructor only) the other one is joined; the calling
  // thread keeps its receiver alive until it returns.
  if (receiver) receiver->Join();
  IpcLog("Debug", "ChannelWin::Destroy: receiver threads end...");
  // Closed without DisconnectNamedPipe: that would discard frames the peer has not read yet.
  ClosePipe();
  connected_.store(false);
}

bool ChannelWin::CheckPeerOrDrop(bool peerIsServer, const char* where) {
  std::string peerSid;
  PeerVerdict verdict = CheckPeer(CurrentPipeApi(), pipe_.Get(), peerIsServer, PipeSid(), peerSid);
  if (verdict == PeerVerdict::kTrusted) return true;
  IpcLog("Error", std::string(where) + ": refused the other end of the pipe: " +
                      PeerVerdictText(verdict) + (peerSid.empty() ? "" : " (" + peerSid + ")") +
                      ". pipe_name: " + GetPipeName());
  return false;
}

bool ChannelWin::EstablishClientConnection() {
  const std::string name = GetPipeName();
  const std::wstring wideName = Utf8ToWString(name);
  const i64 attempts = static_cast<i64>(timeout_.load()) * 100;
  constexpr u64 kNotLiveLineMs = 1000;
  Clock& clock = GetClock();
  // One second before now, so the first "not live" line is written.
  u64 lastLine = clock.TickMs() - kNotLiveLineMs;
  DWORD error = 0;
  for (i64 attempt = 0; attempt < attempts; ++attempt) {
    pipe_.Reset(CreateFileW(wideName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, kClientFlags, nullptr));
    if (pipe_) {
      IpcLog("Debug", "ChannelWin::EstablishClientConnection: succeed to connect to named pipe: " + name);
      if (!CheckPeerOrDrop(true, "ChannelWin::EstablishClientConnection")) {
        ClosePipe();
        return false;
      }
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(pipe_.Get(), &mode, nullptr, nullptr)) {
        IpcLogWindowsError("Warn", "ChannelWin::EstablishClientConnection",
                           "SetNamedPipeHandleState", GetLastError(), ", pipe_name: " + name);
      }
      return true;
    }
    error = GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      IpcLog("Debug", "ChannelWin::EstablishClientConnection: busy pipe. wait for 10 ms and retry: " + name);
      WaitNamedPipeW(wideName.c_str(), 10);
      continue;
    }
    if (clock.TickMs() - lastLine >= kNotLiveLineMs) {
      IpcLog("Debug", "ChannelWin::EstablishClientConnection: server not live. wait for 10 ms and retry: " + name);
      lastLine = clock.TickMs();
    }
    clock.SleepMs(kClientRetryPauseMs);
  }
  IpcLog("Error", "ChannelWin::EstablishClientConnection: failed to connect to named pipe:" + name +
                      ", error_code: " + Num(error));
  ClosePipe();
  return false;
}

bool ChannelWin::EstablishServerConnection() {
  const std::string name = GetPipeName();
  ScopedLocalMemory descriptor;
  u32 error = 0;
  if (!BuildPipeSecurityDescriptor(PipeSid(), descriptor, error)) {
    IpcLog("Error", "ChannelWin::EstablishServerConnection: failed to build pipe security descriptor. error_code: " +
                        Num(error) + ", pipe_name: " + name);
    return false;
  }
  // Not inheritable: a child process must not hold the server end.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
  HANDLE pipe = CurrentPipeApi().createServerPipe(Utf8ToWString(name), kServerOpenMode,
                                                  kServerPipeMode, &attributes);
  pipe_.Reset(pipe);
  if (!pipe_) {
    // With FILE_FLAG_FIRST_PIPE_INSTANCE a name that another process created first gives 5.
    IpcLog("Error", "ChannelWin::EstablishServerConnection: failed to create named pipe. error_code: " +
                        Num(GetLastError()) + ", pipe_name: " + name);
    pipe_.Reset();
    return false;
  }
  return true;
}

bool ChannelWin::Listen() {
  if (role_ != kRoleServer || !pipe_) return false;
  const std::string name = GetPipeName();
  HANDLE pipe = pipe_.Get();
  IpcLog("Info", "ChannelWin::Listen: pipe_name: " + name);
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  bool connected = false;
  // A refused client is dropped and the same instance waits for the next one, so whoever
  // connects first cannot keep the rightful client out.
  for (;;) {
    connected = WaitForClient(pipe, event.Get(), name);
    if (!connected) break;
    if (CheckPeerOrDrop(false, "ChannelWin::Listen")) break;
    DisconnectNamedPipe(pipe);
    connected = false;
    if (finished_.load()) break;
    IpcLog("Info", "ChannelWin::Listen: waiting for the next client. pipe_name: " + name);
  }
  if (!connected) {
    IpcLog("Warn", "ChannelWin::Listen: pipe not connected: " + name);
    return false;
  }
  IpcLog("Info", "ChannelWin::Listen: connected for pipe: " + name);
  Connected();
  IpcLog("Info", "ChannelWin::Listen: Connected signal emitted for pipe: " + name);
  return true;
}

bool ChannelWin::WaitForClient(HANDLE pipe, HANDLE event, const std::string& name) {
  ResetEvent(event);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  auto cancelAndWait = [&] {
    CancelIoEx(pipe, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
  };
  if (ConnectNamedPipe(pipe, &overlapped)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) {
    IpcLog("Info", "ChannelWin::Listen: PIPE_CONNECTED. pipe_name: " + name);
    return true;
  }
  if (error != ERROR_IO_PENDING) {
    IpcLogWindowsError("Error", "ChannelWin::Listen", "ConnectNamedPipe", error,
                       ", pipe_name: " + name);
    return false;
  }
  IpcLog("Info", "ChannelWin::Listen: IO_PENDING. pipe_name: " + name);
  for (u64 timeouts = 0;; ++timeouts) {
    DWORD wait = WaitForSingleObject(event, listenWaitMs_.load());
    DWORD lastError = GetLastError();
    if (wait == WAIT_OBJECT_0) {
      DWORD ignored = 0;
      BOOL ok = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
      IpcLog("Info", "ChannelWin::Listen: overlapped result returned. error_code: " +
                         Num(GetLastError()) + ", pipe_name: " + name);
      return ok != 0;
    }
    if (wait == WAIT_TIMEOUT) {
      if (timeouts % 30 == 0) {
        IpcLog("Info", "ChannelWin::Listen: WaitForSingleObject timeout. error_code: " +
                           Num(lastError) + ", pipe_name: " + name);
      }
      if (finished_.load()) {
        IpcLog("Info", "ChannelWin::Listen: channel finished. pipe_name: " + name);
        cancelAndWait();
        return false;
      }
      continue;
    }
    IpcLog("Info", "ChannelWin::Listen: WaitForSingleObject returns " + Num(wait) +
                       ", error_code: " + Num(lastError) + ", pipe_name: " + name);
    cancelAndWait();
    return false;
  }
}

}  // namespace zel::ipc
