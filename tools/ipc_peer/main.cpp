// A scripted peer for the IPC tests: opens or creates the channel's pipe by the library's own
// naming rule and then behaves as told, speaking raw frames so it can also misbehave.
//
//   ipc_peer --role=server|client --channel=NAME --mode=MODE [--wait-ms=N]
//   modes: echo, noread, garbage, nul, close:N (read N frames, then close), twice
//
// Exit codes: 0 the pipe closed, 2 bad arguments, 3 no connection within --wait-ms,
// 4 the pipe closed before close:N had its N frames.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "ipc/Message.h"
#include "ipc/Channel.h"
#include "ipc/PipeName.h"

using zel::ScopedFileHandle;
using zel::ScopedKernelHandle;
using zel::ipc::Message;

namespace {

std::string Arg(int argc, char** argv, const char* key, const char* fallback) {
  std::string prefix = std::string("--") + key + "=";
  for (int i = 1; i < argc; ++i) {
    // The "=" is part of the prefix, so "--mode=close:3" yields "close:3" while "--mode" alone is
    // passed over. The first match wins.
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

bool WriteBytes(HANDLE pipe, const std::string& bytes) {
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  // On an overlapped handle, ERROR_IO_PENDING means the write has started, not that it failed.
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  DWORD written = 0;
  // Waiting here keeps the event, the OVERLAPPED and the caller's bytes alive until the system has
  // finished with them. It can block until the other end reads.
  return GetOverlappedResult(pipe, &overlapped, &written, TRUE) != 0;
}

std::string Frame(const std::string& payload, int type, const std::string& id = std::string()) {
  Message m;
  m.SetContent(payload);
  m.SetType(type);
  // Replies pass the id of their request so the requester can match them; plain frames leave it
  // out.
  if (!id.empty()) m.SetId(id);
  return m.ToString();
}

// Reads one pipe message; false when the pipe is gone.
bool ReadChunk(HANDLE pipe, std::string& out) {
  // 65536 bytes per read. A message of 100000 bytes takes two rounds: 65536 bytes with
  // ERROR_MORE_DATA, then 34464 with success.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    DWORD read = 0;
    BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped);
    DWORD error = ok ? 0 : GetLastError();
    // ERROR_MORE_DATA is no loss of the pipe: the buffer is full and the rest of the message waits
    // for the next round.
    if (!ok && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return false;
    ok = GetOverlappedResult(pipe, &overlapped, &read, TRUE);
    // Appended before the result is checked, because a partial read also delivers bytes that
    // belong to the message.
    out.append(buffer.data(), read);
    if (ok) return true;
    if (GetLastError() != ERROR_MORE_DATA) return false;
  }
}

// Polls every 10 ms, since the server may not have created the pipe yet or its instance may be
// taken. The open comes before the time check, so even a wait of 0 makes one attempt.
HANDLE OpenAsClient(const std::wstring& name, DWORD waitMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // A client handle starts in byte mode; ReadChunk needs message mode to see where a message
      // ends.
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
      return pipe;
    }
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start > waitMs) return INVALID_HANDLE_VALUE;
    Sleep(10);
  }
}

HANDLE CreateAsServer(const std::wstring& name, DWORD waitMs) {
  // One instance only, with zero-size buffers, so a write completes as the other end reads it. The
  // caller owns the returned handle.
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 0,
                                 3000, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return pipe;
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  bool connected = ConnectNamedPipe(pipe, &overlapped) != 0;
  if (!connected) {
    DWORD error = GetLastError();
    // The client got in between the creation of the pipe and the connect call, which counts as
    // connected.
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(event.Get(), waitMs) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        // The event only says that the connect ended; this tells whether it succeeded.
        connected = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != 0;
      } else {
        // The pending connect still uses the event and OVERLAPPED on this stack, so it is
        // cancelled and then waited for before they go away.
        CancelIoEx(pipe, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
      }
    }
  }
  if (!connected) {
    CloseHandle(pipe);
    return INVALID_HANDLE_VALUE;
  }
  return pipe;
}

}  // namespace

int main(int argc, char** argv) {
  std::string role = Arg(argc, argv, "role", "");
  std::string channel = Arg(argc, argv, "channel", "");
  std::string mode = Arg(argc, argv, "mode", "echo");
  DWORD waitMs = static_cast<DWORD>(std::stoul(Arg(argc, argv, "wait-ms", "10000")));
  // Checked before any pipe name is built, so a bad role or channel never touches a pipe.
  if ((role != "server" && role != "client") || !zel::ipc::IsValidChannelName(channel)) return 2;

  int peerRole = role == "server" ? zel::ipc::kRoleServer : zel::ipc::kRoleClient;
  // The role takes part in choosing the SID for the name, so both ends must be started with their
  // true roles to meet.
  std::string name = zel::ipc::BuildPipeName(
      channel, zel::ipc::ChoosePipeSid(*zel::ipc::CurrentIdentityProvider(), peerRole));
  std::wstring wideName = zel::Utf8ToWString(name);
  ScopedFileHandle pipe(role == "server" ? CreateAsServer(wideName, waitMs)
                                         : OpenAsClient(wideName, waitMs));
  if (!pipe) return 3;

  if (mode == "noread") {
    for (;;) Sleep(1000);  // connected, never reads: ended by the test
  }
  if (mode == "garbage") {
    std::string garbage;
    while (garbage.size() < 5000) garbage += "garbage-";
    // The junk is 625 copies of 8 characters, 5000 bytes. One write puts the valid frame directly
    // behind it in the same pipe message, so the receiver has to find it there.
    WriteBytes(pipe.Get(), garbage + Frame("after garbage", 0));
  }
  if (mode == "nul") {
    // Built in pieces because a literal would end at the NUL; the payload is 4 + 1 + 5 = 10 bytes.
    // The second frame shows whether the receiver goes on after it.
    std::string payload("left", 4);
    payload.push_back('\0');
    payload += "right";
    WriteBytes(pipe.Get(), Frame(payload, 0) + Frame("after nul", 0));
  }
  int closeAfter = -1;
  // "close:3" gives 3; the other modes keep -1, which means no limit.
  if (mode.rfind("close:", 0) == 0) closeAfter = std::stoi(mode.substr(6));

  // Holds the unfinished end of a chunk, so a frame split over two pipe messages is parsed once
  // the rest arrives.
  std::string remainder;
  int frames = 0;
  for (;;) {
    std::string chunk;
    // close:N that loses the pipe before its N frames reports it.
    if (!ReadChunk(pipe.Get(), chunk)) return closeAfter >= 0 && frames < closeAfter ? 4 : 0;
    std::string text = remainder + chunk;
    for (const Message& m : Message::FromString(text, remainder)) {
      ++frames;
      if (mode == "twice") {
        if (m.GetType() == Message::kTypeRequest) {
          WriteBytes(pipe.Get(), Frame("first:" + m.GetContent(), Message::kTypeReply, m.GetId()));
          // Same id as the first reply, so the requester gets a second answer to a request already
          // answered. Plain frames get none in this mode.
          WriteBytes(pipe.Get(), Frame("second:" + m.GetContent(), Message::kTypeReply, m.GetId()));
        }
      } else if (closeAfter < 0) {
        // echo, and what garbage and nul go on with
        if (m.GetType() == Message::kTypeRequest) {
          WriteBytes(pipe.Get(), Frame("echo:" + m.GetContent(), Message::kTypeReply, m.GetId()));
        } else if (m.GetType() == Message::kTypePlain) {
          // Incoming replies are not echoed.
          WriteBytes(pipe.Get(), Frame("echo:" + m.GetContent(), Message::kTypePlain));
        }
      }
      // Tested after each frame, so further frames in the same chunk are left unhandled once N is
      // reached. Nothing is answered in this mode.
      if (closeAfter >= 0 && frames >= closeAfter) return 0;
    }
  }
}
