// ipc_bench: sends 1 KB and 64 KB payloads from a client channel to a server channel in a child
// process through the flat interface, and the same frames through a raw overlapped named pipe
// written and read directly, in alternating rounds so that a change in the machine's load
// weighs on both alike; prints messages/s, MB/s and the ratio of the two. Each round checks
// that the server counted every message of it. Then the round trip of a small request after
// one second of idle, through the channel and through the raw pipe.
//
//   ipc_bench.exe [count-1k] [count-64k] [rounds]   (defaults 5000, 1000 and 5)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "ipc/IpcChannelRegistry.h"
#include "ipc/IpcInterface.h"
#include "ipc/Message.h"

using namespace zel;
using namespace zel::ipc;
using Clock = std::chrono::steady_clock;

namespace {

// The server tells messages apart by their text: this request, a text starting with "done", or a
// payload. Payloads are runs of 'x', so they can't be taken for either of the others.
constexpr char kRoundTrip[] = "rt";
// An odd number makes the median a real middle sample: of three, the one at index 1.
constexpr int kIdleRoundTrips = 3;

// --- the child: a channel server or a raw pipe server that counts and acknowledges ---------

std::atomic<long> g_received{0};
// Set by the disconnect callback and polled by ServeChannel, which ends the child once the parent
// has gone.
std::atomic<bool> g_disconnected{false};
// The reply is handed back as a pointer, so its text must outlive ServerMessage. One string per
// thread keeps callbacks on different threads from overwriting each other's reply.
thread_local std::string t_reply;

// Only the round-trip request is answered through the reply pointer. The end of a round is
// acknowledged with a separate message, which arrives at the parent's ClientMessage.
void ServerMessage(const char* text, const char** reply, std::int32_t id) {
  if (std::strcmp(text, kRoundTrip) == 0) {
    t_reply = kRoundTrip;
    *reply = t_reply.c_str();
    return;
  }
  if (std::strncmp(text, "done", 4) == 0) {
    // The exchange reads the count and sets it back to 0 in one step, so the next round starts
    // afresh. After 1000 payloads the text is "ack 1000".
    std::string ack = "ack " + std::to_string(g_received.exchange(0));
    IpcSend(ack.c_str(), id);
    return;
  }
  g_received.fetch_add(1);
}
void ServerDisconnected(std::int32_t) { g_disconnected = true; }

// Runs until the parent disconnects. The exit codes keep a channel that couldn't be created (3)
// apart from one that didn't connect (4).
int ServeChannel(const char* channel) {
  std::int32_t id = 0;
  IpcCallbacks callbacks{nullptr, &ServerDisconnected, &ServerMessage};
  if (!IpcCreateChannel(&id, channel, 0)) return 3;
  // Callbacks are registered before connecting, so that no early message or disconnect finds them
  // missing.
  IpcRegisterCallbacks(&callbacks, id);
  if (!IpcConnect(id)) return 4;
  while (!g_disconnected.load()) Sleep(5);
  IpcDestroyChannel(id);
  IpcShutdown();
  return 0;
}

// The TRUE makes this block until the operation is done. If it has already completed, the call
// returns at once with its byte count.
bool WaitIo(HANDLE pipe, OVERLAPPED& overlapped, DWORD& bytes) {
  return GetOverlappedResult(pipe, &overlapped, &bytes, TRUE) != 0;
}

// Waits for the write to finish before returning, because the OVERLAPPED lives on this stack frame
// and the bytes belong to the caller; neither may go away while the system still uses them.
bool WriteRaw(HANDLE pipe, HANDLE event, const std::string& bytes) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  // An overlapped write may finish at once or report ERROR_IO_PENDING. Both lead to the wait
  // below; only other errors are failures.
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  DWORD written = 0;
  return WaitIo(pipe, overlapped, written);
}

// One whole pipe message.
bool ReadRaw(HANDLE pipe, HANDLE event, std::vector<char>& buffer, std::string& out) {
  out.clear();
  // Each pass takes one piece of the message. With a buffer of 131072 bytes, a message of 200000
  // would arrive as 131072 bytes with ERROR_MORE_DATA and then the remaining 68928.
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped);
    DWORD error = ok ? 0 : GetLastError();
    // ERROR_MORE_DATA isn't a failure: the buffer holds the first part of the message, and the
    // wait below tells its length.
    if (!ok && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return false;
    DWORD read = 0;
    ok = WaitIo(pipe, overlapped, read);
    // The piece is appended before the result is judged, since a partial read reports failure yet
    // has delivered bytes.
    out.append(buffer.data(), read);
    if (ok) return true;
    if (GetLastError() != ERROR_MORE_DATA) return false;
  }
}

// Serves a single client on a single pipe instance. When the parent closes its end, ReadRaw fails,
// which ends the loop and the child with code 0.
int ServeRaw(const wchar_t* name) {
  ScopedFileHandle pipe(CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                         0, 3000, nullptr));
  if (!pipe) return 3;
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  // An overlapped connect normally reports ERROR_IO_PENDING and has to be waited for.
  // ERROR_PIPE_CONNECTED means the client opened the pipe between its creation and this call,
  // which is success too.
  if (!ConnectNamedPipe(pipe.Get(), &overlapped)) {
    DWORD error = GetLastError();
    DWORD ignored = 0;
    if (error == ERROR_IO_PENDING && !WaitIo(pipe.Get(), overlapped, ignored)) return 4;
    if (error != ERROR_IO_PENDING && error != ERROR_PIPE_CONNECTED) return 4;
  }
  // Large enough to take a 64 KB payload with its framing in one read, so reassembly adds no cost
  // to the raw figures.
  std::vector<char> buffer(1 << 17);
  std::string message;
  long received = 0;
  while (ReadRaw(pipe.Get(), event.Get(), buffer, message)) {
    if (message.compare(0, 4, "done") == 0) {
      WriteRaw(pipe.Get(), event.Get(), "ack " + std::to_string(received));
      // The count restarts after each acknowledgement, as in ServerMessage, so that every round is
      // checked by itself.
      received = 0;
    } else if (message == kRoundTrip) {
      WriteRaw(pipe.Get(), event.Get(), message);
    } else {
      ++received;
    }
  }
  return 0;
}

// --- the parent --------------------------------------------------------------------------------

struct Child {
  // Zeroed, so that hProcess stays null when the process can't be created; the destructor tests
  // for that.
  PROCESS_INFORMATION info{};
  explicit Child(const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted because it may contain spaces. The command line must be a writable
    // buffer, since CreateProcessW may change it, hence the pointer to the string's first
    // character below.
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  }
  // Gives the child 3 seconds to end by itself and then terminates it, so a stuck server can't
  // outlive the benchmark. The parent should have closed its end of the pipe or channel by then.
  ~Child() {
    if (!info.hProcess) return;
    if (WaitForSingleObject(info.hProcess, 3000) != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
};

// -1 means that no acknowledgement has arrived; 0 can't serve for that, as it is a possible count.
std::atomic<long> g_acked{-1};
void ClientMessage(const char* text, const char**, std::int32_t) {
  if (std::strncmp(text, "ack ", 4) == 0) g_acked = std::atol(text + 4);
}

// Sums the time of all rounds. One failed round makes ok false for good.
struct Result {
  double seconds = 0;
  bool ok = true;
  void Add(double s, bool good) {
    seconds += s;
    ok = ok && good;
  }
};

// One round through the channel: true when the server counted exactly count messages.
bool ChannelRound(const std::string& payload, int count, std::int32_t id, double& seconds) {
  // Must be reset before the first send, or the previous round's acknowledgement would end this
  // one at once.
  g_acked = -1;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!IpcSend(payload.c_str(), id)) return false;
  }
  if (!IpcSend("done", id)) return false;
  // The 60 seconds start after the last send, so they limit only the wait for the acknowledgement.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (g_acked.load() < 0 && Clock::now() < deadline) std::this_thread::yield();
  // The clock stops at the acknowledgement, so the figure covers delivery to the server and not
  // just the queueing of messages by IpcSend.
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // After a timeout g_acked is still -1, which never equals a count of at least 1.
  return g_acked.load() == count;
}

// The raw counterpart of ChannelRound, on one thread. All frames can be written before the first
// read because the server sends nothing until it sees "done".
bool RawRound(const std::string& frame, int count, HANDLE pipe, HANDLE event, double& seconds) {
  std::vector<char> buffer(1 << 17);
  std::string ack;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!WriteRaw(pipe, event, frame)) return false;
  }
  if (!WriteRaw(pipe, event, "done") || !ReadRaw(pipe, event, buffer, ack)) return false;
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ack == "ack " + std::to_string(count);
}

// Milliseconds of one request and its reply, each after a second of idle; the median of a few.
double IdleChannelRoundTripMs(std::int32_t id) {
  // The shared pointer keeps the channel alive across the sleeps. A negative result, here and in
  // IdleRawRoundTripMs, tells main that the measurement failed.
  std::shared_ptr<Channel> channel = IpcChannelRegistry::GetInstance()->GetChannel(id);
  if (!channel) return -1;
  std::vector<double> times;
  for (int i = 0; i < kIdleRoundTrips; ++i) {
    // The idle second comes before the clock starts, so it shapes the state being measured without
    // being counted.
    Sleep(1000);
    Message request, reply;
    request.SetContent(kRoundTrip);
    auto start = Clock::now();
    if (!channel->SendAndWait(request, reply) || reply.GetContent() != kRoundTrip) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Same steps as IdleChannelRoundTripMs, so the two medians can be divided by each other.
double IdleRawRoundTripMs(HANDLE pipe, HANDLE event) {
  std::vector<char> buffer(1 << 17);
  std::vector<double> times;
  for (int i = 0; i < kIdleRoundTrips; ++i) {
    Sleep(1000);
    std::string reply;
    auto start = Clock::now();
    if (!WriteRaw(pipe, event, kRoundTrip) || !ReadRaw(pipe, event, buffer, reply) ||
        reply != kRoundTrip) {
      return -1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The bytes are those of the frame, not of the bare payload, and a MB is 1048576 bytes. For
// example, 5000 messages of 1024 bytes in 0.5 s give 10000 msgs/s and 9.77 MB/s.
void Print(const char* what, std::size_t bytes, int count, const Result& r) {
  double rate = count / r.seconds;
  std::printf("  %-8s %8d msgs in %7.3f s: %10.0f msgs/s %9.2f MB/s\n", what, count, r.seconds, rate,
              rate * static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark starts itself as its own servers, so the child modes must be recognized before
  // the arguments are read as counts.
  if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) return ServeChannel(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--serve-raw") == 0) {
    // Widening character by character is enough because the parent builds the name from ASCII text
    // and its process id.
    std::string name = argv[2];
    return ServeRaw(std::wstring(name.begin(), name.end()).c_str());
  }
  int counts[2] = {argc > 1 ? std::atoi(argv[1]) : 5000, argc > 2 ? std::atoi(argv[2]) : 1000};
  // At least one round, as the counts are divided by this number below.
  int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  const std::size_t sizes[2] = {1024, 65536};
  // The process id goes into both names, so that benchmarks running at the same time don't meet on
  // one pipe.
  std::string pid = std::to_string(GetCurrentProcessId());

  std::string channel = "zel_bench_" + pid;
  Child server(L"--serve " + std::wstring(channel.begin(), channel.end()));
  std::int32_t id = 0;
  IpcCallbacks callbacks{nullptr, nullptr, &ClientMessage};
  if (!IpcCreateChannel(&id, channel.c_str(), 1) || !IpcSetTimeout(10, id) ||
      !IpcRegisterCallbacks(&callbacks, id) || !IpcConnect(id)) {
    std::fprintf(stderr, "ipc_bench: channel did not connect\n");
    return 1;
  }

  std::string rawName = "\\\\.\\pipe\\zel_bench_raw_" + pid;
  Child rawServer(L"--serve-raw " + std::wstring(rawName.begin(), rawName.end()));
  ScopedFileHandle raw;
  // The child needs time to start and create its pipe, so opening is retried up to 500 times, 10
  // ms apart: about 5 seconds.
  for (int i = 0; i < 500 && !raw; ++i) {
    raw.Reset(CreateFileA(rawName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr));
    if (!raw) Sleep(10);
  }
  if (!raw) {
    std::fprintf(stderr, "ipc_bench: raw pipe did not connect\n");
    return 1;
  }
  // A client handle starts in byte mode even on a message pipe. ReadRaw relies on message mode to
  // know where a message ends.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(raw.Get(), &mode, nullptr, nullptr);
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));

  int status = 0;
  for (int s = 0; s < 2; ++s) {
    std::string payload(sizes[s], 'x');
    Message m;
    m.SetContent(payload);
    std::string frame = m.ToString();  // the same bytes the channel writes per message
    // The count is split evenly and the remainder dropped: 1000 over 3 rounds gives 333 each and a
    // total of 999. A count below the number of rounds still sends one message per round.
    const int perRound = std::max(1, counts[s] / rounds);
    const int total = perRound * rounds;
    Result viaChannel, viaPipe;
    // Channel and pipe take turns within each round, and the first failure on either side stops
    // the series for this size.
    for (int r = 0; r < rounds && viaChannel.ok && viaPipe.ok; ++r) {
      double seconds = 0;
      bool good = ChannelRound(payload, perRound, id, seconds);
      viaChannel.Add(seconds, good);
      good = RawRound(frame, perRound, raw.Get(), event.Get(), seconds);
      viaPipe.Add(seconds, good);
    }
    std::printf("payload %zu bytes (frame %zu bytes), %d rounds:\n", sizes[s], frame.size(), rounds);
    // Rates from a failed series would mean nothing, so only the failure is printed. The next size
    // still runs, and the exit code becomes 1.
    if (!viaChannel.ok || !viaPipe.ok) {
      std::printf("  failed: a server did not count every message (channel %d, raw pipe %d)\n",
                  viaChannel.ok, viaPipe.ok);
      status = 1;
      continue;
    }
    Print("channel", frame.size(), total, viaChannel);
    Print("raw pipe", frame.size(), total, viaPipe);
    // Both sides moved the same frames, so the throughput ratio is the inverse ratio of the times:
    // 2 s for the channel against 1 s for the pipe prints 0.50.
    std::printf("  channel/raw throughput ratio: %.2f\n", viaPipe.seconds / viaChannel.seconds);
  }

  double channelMs = IdleChannelRoundTripMs(id);
  double rawMs = IdleRawRoundTripMs(raw.Get(), event.Get());
  std::printf("round trip of a small request after 1 s of idle (median of %d):\n", kIdleRoundTrips);
  if (channelMs < 0 || rawMs < 0) {
    std::printf("  failed (channel %d, raw pipe %d)\n", channelMs >= 0, rawMs >= 0);
    status = 1;
  } else {
    std::printf("  channel %.2f ms, raw pipe %.2f ms, channel/raw %.1f\n", channelMs, rawMs,
                channelMs / rawMs);
  }
  // Closing the parent's ends lets both children leave their loops before the Child destructors,
  // which run on return, begin their 3-second waits.
  raw.Reset();
  IpcDestroyChannel(id);
  IpcShutdown();
  return status;
}
