/*
 * Runs a message-mode named pipe with one listening thread and one thread per accepted client.
 * Start stores the name and the access string, creates the first instance and hands it to
 * ListenLoop, which passes each accepted pipe to Serve. Serve decodes incoming messages, asks the
 * shared ServiceBehaviour for a reaction and sends the replies when they fall due. The threads
 * watch the borrowed stop event, so the owner has to set it before Join or the destructor, which
 * otherwise keep waiting for the listener.
 */
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "PipeServer.h"

namespace zelcs {

namespace {

using zel::ScopedFileHandle;
using zel::ScopedKernelHandle;
using zel::ScopedLocalMemory;

// How often a service that records before reading looks into the pipe.
constexpr DWORD kPeekPollMs = 2;

// Reads the user SID of a token into a buffer that holds the TOKEN_USER record.
bool ReadTokenUser(HANDLE token, std::vector<unsigned char>& buffer) {
  DWORD size = 0;
  // The first call passes no buffer and is expected to fail; it serves to learn the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  buffer.resize(size);
  return GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
}

// The returned pointer leads into the buffer, so the buffer must outlive it and must not be
// resized meanwhile.
PSID SidOf(std::vector<unsigned char>& buffer) {
  return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

std::string LastError(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

std::string ProcessUserSidString() {
  ScopedKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
  std::vector<unsigned char> user;
  if (!ReadTokenUser(token.Get(), user)) return {};
  char* text = nullptr;
  if (!ConvertSidToStringSidA(SidOf(user), &text)) return {};
  // Windows allocated text for the caller to free; the returned string is built before owner goes
  // out of scope.
  ScopedLocalMemory owner(text);
  return text;
}

PipeServer::PipeServer(ServiceBehaviour& behaviour, LineLog& log, HANDLE stopEvent)
    : behaviour_(behaviour), log_(log), stopEvent_(stopEvent) {}

PipeServer::~PipeServer() { Join(); }

ScopedFileHandle PipeServer::CreateInstance(bool first) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl_.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    log_.Append(LastError("ConvertStringSecurityDescriptorToSecurityDescriptorA"));
    return {};
  }
  ScopedLocalMemory descriptorOwner(descriptor);
  // Not inheritable: a child process must not hold the service's end of the pipe.
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // The flag makes creation fail when the name already exists, so later instances of the same pipe
  // must not carry it.
  if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  ScopedFileHandle pipe(CreateNamedPipeA(
      pipeName_.c_str(), openMode,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, &attributes));
  if (!pipe) log_.Append(LastError("CreateNamedPipeA") + " for " + pipeName_);
  return pipe;
}

bool PipeServer::Start(const std::string& pipeName) {
  pipeName_ = pipeName;
  std::string sid = ProcessUserSidString();
  // SYSTEM, the administrators and the user whose SID names the pipe; nothing inherited.
  sddl_ = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
  // Without a readable SID the list admits just SYSTEM and the administrators. The string must be
  // complete before CreateInstance, which reads sddl_.
  if (!sid.empty()) sddl_ += "(A;;GA;;;" + sid + ")";
  ScopedFileHandle first = CreateInstance(true);
  if (!first) return false;
  log_.Append("listening on " + pipeName_);
  listener_ = std::thread(&PipeServer::ListenLoop, this, std::move(first));
  return true;
}

void PipeServer::Join() {
  // The listener goes first because it is what adds to sessions_; once it has ended, the list can
  // no longer grow.
  if (listener_.joinable()) listener_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard<std::mutex> guard(sessionsLock_);
    sessions.swap(sessions_);
  }
  for (auto& session : sessions) {
    if (session.joinable()) session.join();
  }
}

bool PipeServer::ClientIsTrusted(HANDLE pipe) {
  if (!behaviour_.settings().verifyClient) return true;
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid) || pid == 0) {
    log_.Append(LastError("GetNamedPipeClientProcessId"));
    return false;
  }
  ScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  ScopedKernelHandle clientToken;
  ScopedKernelHandle ownToken;
  std::vector<unsigned char> clientUser;
  std::vector<unsigned char> ownUser;
  // The steps run left to right and stop at the first failure; a user that cannot be read means
  // the client is refused.
  if (!process || !OpenProcessToken(process.Get(), TOKEN_QUERY, clientToken.Receive()) ||
      !ReadTokenUser(clientToken.Get(), clientUser) ||
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, ownToken.Receive()) ||
      !ReadTokenUser(ownToken.Get(), ownUser)) {
    log_.Append(LastError("reading the client's user") + ", pid " + std::to_string(pid));
    return false;
  }
  if (!EqualSid(SidOf(clientUser), SidOf(ownUser))) {
    log_.Append("client pid " + std::to_string(pid) + " runs as another user: refused");
    return false;
  }
  return true;
}

void PipeServer::ListenLoop(ScopedFileHandle pipe) {
  int connections = 0;
  while (WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
    if (!pipe) pipe = CreateInstance(false);
    if (!pipe) {
      // Pauses 200 ms before trying to create an instance again, yet wakes at once when the stop
      // event is set.
      if (WaitForSingleObject(stopEvent_, 200) == WAIT_OBJECT_0) break;
      continue;
    }
    ScopedKernelHandle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = connectEvent.Get();
    bool connected = ConnectNamedPipe(pipe.Get(), &overlapped) != FALSE;
    DWORD error = GetLastError();
    // A client may connect between the creation of the instance and this call; Windows then
    // reports a failure with this code although the pipe is ready to use.
    if (!connected && error == ERROR_PIPE_CONNECTED) connected = true;
    if (!connected && error == ERROR_IO_PENDING) {
      HANDLE waits[2] = {connectEvent.Get(), stopEvent_};
      DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      DWORD ignored = 0;
      if (which != WAIT_OBJECT_0) {
        CancelIo(pipe.Get());
        // Waits for the cancelled operation to finish, because Windows may still write to
        // overlapped, which lives on this stack.
        GetOverlappedResult(pipe.Get(), &overlapped, &ignored, TRUE);
        break;
      }
      connected = GetOverlappedResult(pipe.Get(), &overlapped, &ignored, FALSE) != FALSE;
    } else if (!connected) {
      log_.Append("ConnectNamedPipe failed, error " + std::to_string(error));
    }
    if (!connected) {
      pipe.Reset();
      continue;
    }
    if (!ClientIsTrusted(pipe.Get())) {
      DisconnectNamedPipe(pipe.Get());
      pipe.Reset();
      continue;
    }
    ++connections;
    log_.Append("client connected, connection " + std::to_string(connections));
    std::lock_guard<std::mutex> guard(sessionsLock_);
    sessions_.emplace_back(&PipeServer::Serve, this, std::move(pipe), connections);
    // An empty handle makes the next pass create a fresh instance for the next client.
    pipe = ScopedFileHandle();
  }
}

bool PipeServer::WriteFrame(HANDLE pipe, HANDLE writeEvent, const Frame& frame) {
  std::string bytes = EncodeFrame(frame.type, frame.id, frame.payload);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = writeEvent;
  DWORD written = 0;
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    log_.Append(LastError("WriteFile"));
    return false;
  }
  // A peer that never reads must not hold the session forever.
  HANDLE waits[2] = {writeEvent, stopEvent_};
  // A timeout and the stop event both lead into this branch. writeEvent comes first in the array,
  // so a finished write wins when both are set.
  if (WaitForMultipleObjects(2, waits, FALSE, 5000) != WAIT_OBJECT_0) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    log_.Append("write abandoned: the peer does not read");
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &written, FALSE) && written == bytes.size();
}

void PipeServer::Serve(ScopedFileHandle pipe, int connection) {
  using Clock = std::chrono::steady_clock;
  struct Scheduled {
    Clock::time_point due;
    Frame frame;
  };
  ScopedKernelHandle readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ScopedKernelHandle writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  FrameDecoder decoder;
  std::vector<Scheduled> scheduled;
  std::vector<char> buffer(65536);
  std::string message;
  OVERLAPPED readOverlapped = {};
  bool readPending = false;
  bool reading = true;
  bool open = true;
  int frames = 0;

  // A pending read writes into buffer and readOverlapped, which are locals of Serve, so it must
  // have ended before they are destroyed; the blocking call sees to that.
  auto cancelRead = [&]() {
    if (!readPending) return;
    DWORD ignored = 0;
    CancelIo(pipe.Get());
    GetOverlappedResult(pipe.Get(), &readOverlapped, &ignored, TRUE);
    readPending = false;
  };

  // Reacts to received frames; false once the connection is to end here.
  auto react = [&](const std::vector<Frame>& received) {
    for (const Frame& frame : received) {
      Reaction reaction = behaviour_.OnFrame(frame, ++frames);
      for (auto& send : reaction.sends) {
        scheduled.push_back({Clock::now() + std::chrono::milliseconds(send.delayMs), send.frame});
      }
      if (reaction.after == Reaction::After::Exit) {
        log_.Append("exiting after frame " + std::to_string(frames));
        // This ends the whole process, other connections included; replies still waiting in
        // scheduled are not sent.
        ExitProcess(3);
      }
      if (reaction.after == Reaction::After::Disconnect) {
        log_.Append("disconnecting after frame " + std::to_string(frames));
        // Replies queued earlier on this connection, even those already due, are dropped together
        // with those of this frame.
        scheduled.clear();
        return false;
      }
      if (reaction.after == Reaction::After::StopReading) {
        log_.Append("no longer reading after frame " + std::to_string(frames));
        // The loop goes on, so later frames of the same batch are still handled, and scheduled
        // replies still go out.
        reading = false;
      }
    }
    return true;
  };
  // Shortens limit to the time left until the earliest reply, or to 0 when that is overdue. With
  // replies due in 40 and 15 ms, INFINITE becomes about 15, while a limit of 2 stays 2.
  auto untilScheduled = [&](DWORD limit) {
    DWORD timeout = limit;
    if (!scheduled.empty()) {
      auto next = scheduled.front().due;
      for (const auto& item : scheduled) next = std::min(next, item.due);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
      timeout = std::min<DWORD>(timeout, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
    }
    return timeout;
  };
  // The frame at the front of the pipe, seen without taking it; false once the client is gone.
  auto peekFrame = [&](std::string& bytes) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr)) return false;
    bytes.clear();
    if (available == 0) return true;
    bytes.resize(available);
    DWORD got = 0;
    if (!PeekNamedPipe(pipe.Get(), bytes.data(), available, &got, nullptr, nullptr)) return false;
    // Trims the string to what was really copied, which can be less than the amount reported as
    // available.
    bytes.resize(got);
    return true;
  };
  // Takes the message at the front of the pipe (already handled from its peek).
  auto consumeMessage = [&]() {
    // Reads again while the message exceeds the buffer; the data is thrown away, since the peek
    // already delivered it.
    for (;;) {
      readOverlapped = {};
      readOverlapped.hEvent = readEvent.Get();
      DWORD got = 0;
      if (!ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                    &readOverlapped) &&
          GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
        return false;
      }
      if (GetOverlappedResult(pipe.Get(), &readOverlapped, &got, TRUE)) return true;
      if (GetLastError() != ERROR_MORE_DATA) return false;
    }
  };

  while (open) {
    if (behaviour_.settings().recordBeforeRead) {
      if (WaitForSingleObject(stopEvent_, untilScheduled(kPeekPollMs)) == WAIT_OBJECT_0) break;
      std::string bytes;
      if (reading) {
        if (!peekFrame(bytes)) break;  // the client has gone
        if (!bytes.empty()) {
          // Reacting comes before taking the message, so the frame is recorded while its bytes are
          // still in the pipe.
          open = react(decoder.Feed(bytes));
          if (!consumeMessage()) break;
        }
      }
    } else {
      if (reading && !readPending) {
        readOverlapped = {};
        readOverlapped.hEvent = readEvent.Get();
        // A read that finishes at once also signals readEvent, so immediate, pending and partial
        // reads are all collected at the wait below.
        if (ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                     &readOverlapped) ||
            GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_MORE_DATA) {
          readPending = true;
        } else {
          break;  // the client has gone
        }
      }
      // The stop event comes first so that it wins over a finished read. Once reading has stopped
      // and no read is pending, just the stop event or a due reply ends the wait.
      HANDLE waits[2] = {stopEvent_, readEvent.Get()};
      DWORD which =
          WaitForMultipleObjects(readPending ? 2 : 1, waits, FALSE, untilScheduled(INFINITE));
      if (which == WAIT_OBJECT_0) break;
      if (which == WAIT_OBJECT_0 + 1) {
        readPending = false;
        DWORD got = 0;
        bool ok = GetOverlappedResult(pipe.Get(), &readOverlapped, &got, FALSE) != FALSE;
        DWORD error = ok ? 0 : GetLastError();
        // A message larger than the buffer arrives in chunks, each but the last ending in
        // ERROR_MORE_DATA: 150000 bytes come as 65536, 65536 and 18928, and are decoded after the
        // third.
        message.append(buffer.data(), got);
        if (!ok && error != ERROR_MORE_DATA) break;
        if (ok) {
          std::vector<Frame> received = decoder.Feed(message);
          message.clear();
          open = react(received);
        }
      }
    }
    // Send what is due, oldest first.
    auto now = Clock::now();
    // Stable sorting keeps replies with the same due time in the order they were queued.
    std::stable_sort(scheduled.begin(), scheduled.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
    std::vector<Scheduled> later;
    for (auto& item : scheduled) {
      if (item.due > now) {
        later.push_back(std::move(item));
      } else if (open && !WriteFrame(pipe.Get(), writeEvent.Get(), item.frame)) {
        open = false;
      }
    }
    scheduled.swap(later);
  }
  cancelRead();
  DisconnectNamedPipe(pipe.Get());
  log_.Append("connection " + std::to_string(connection) + " closed");
}

}  // namespace zelcs
