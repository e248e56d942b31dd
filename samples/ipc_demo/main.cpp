// Interim demo: talks to the stand-in client service through the library's flat IPC
// interface, the way the SDK will once its exported functions exist.
//
//   ZelIpcDemo.exe <data folder of the running stand-in>
//
// Connects as a client on "zel_sdk_ipc_channel", sends one event that asks for an
// acknowledgement, waits for it, prints what the stand-in recorded and the round trip, and
// then stops the stand-in by the process id in its CS.json.
#include <windows.h>

#include <rpc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "foundation/JsonValue.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "ipc/IpcInterface.h"
#include "platform/FileIo.h"

namespace {

using zel::JsonValue;

// Waits for the service's status file, opens and configures a channel, sends one event and blocks
// until the matching acknowledgement comes or 3000 ms pass. The callbacks and wmain meet in the
// globals below: wmain stores the expected text, OnMessage compares incoming text with it and sets
// g_acked, and g_lock guards both sides. Callbacks have to be registered before connecting, and
// the expected text stored before sending, or an early answer would go unnoticed. Once the service
// has been found, later exits also go through StopStandIn.
std::mutex g_lock;
std::condition_variable g_changed;
std::string g_expectedAck;
bool g_acked = false;
bool g_connected = false;

void OnConnected(std::int32_t id) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_connected = true;
  std::printf("channel %d connected\n", id);
}

void OnDisconnected(std::int32_t id) { std::printf("channel %d disconnected\n", id); }

// Only a text equal to the whole expected acknowledgement ends the wait; anything else, null
// included, is printed and leaves g_acked alone. The reply pointer is not touched, so nothing is
// answered from here.
void OnMessage(const char* text, const char** reply, std::int32_t id) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (text && g_expectedAck == text) {
    g_acked = true;
    g_changed.notify_all();
  } else {
    std::printf("channel %d: message %s\n", id, text ? text : "(null)");
  }
}

void OnIpcLog(const char* level, const char* message) {
  std::string word = level ? level : "";
  if (word == "Warn" || word == "Error" || word == "Fatal") {
    std::printf("ipc %s: %s\n", word.c_str(), message ? message : "");
  }
}

// The stand-in's process id once its status file says it runs; 0 after the time-out.
DWORD WaitForStandIn(const std::wstring& dataFolder, DWORD timeoutMs) {
  // The 64-bit tick count does not wrap in practice, so the deadline can be compared directly. The
  // loop tests it at the bottom, so the file is read at least once even with a time-out of 0.
  ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    JsonValue status;
    // A text that does not parse counts as not ready and is read again after 20 ms, just like a
    // status other than "Running".
    if (status.Parse(zel::ReadTextFile(dataFolder + L"\\CS.json")) &&
        status.GetMember("statusMessage").AsString() == "Running") {
      return static_cast<DWORD>(status.GetMember("pid").AsInt64());
    }
    Sleep(20);
  } while (GetTickCount64() < end);
  return 0;
}

std::string NewAckText() {
  UUID uuid;
  UuidCreate(&uuid);
  RPC_CSTR text = nullptr;
  std::string result;
  if (UuidToStringA(&uuid, &text) == RPC_S_OK) {
    // The text belongs to the RPC runtime, so it is copied into the result before RpcStringFreeA
    // releases it. If the conversion fails, the result stays empty.
    result = reinterpret_cast<char*>(text);
    RpcStringFreeA(&text);
  }
  return result;
}

bool StopStandIn(DWORD pid) {
  std::wstring name = L"Local\\ZELClientServiceStop_" + std::to_wstring(pid);
  // The process is opened before the stop event is set. The open handle keeps the process object
  // alive, so the wait below still works on the right process if it exits at once.
  zel::ScopedKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  zel::ScopedKernelHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  if (stop) SetEvent(stop.Get());
  if (!process) return !stop;  // already gone
  // A process that ends within 5 seconds of the signal has stopped by itself; after that it is
  // terminated with exit code 1.
  if (WaitForSingleObject(process.Get(), 5000) == WAIT_OBJECT_0) return true;
  return TerminateProcess(process.Get(), 1) != FALSE;
}

}  // namespace

// The exit code is 2 without a folder argument, 0 when the acknowledgement arrived and 1 for the
// other outcomes. Whether the service could be stopped is printed but does not change the code.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ZelIpcDemo <data folder of the stand-in client service>\n");
    return 2;
  }
  std::wstring dataFolder = argv[1];
  DWORD servicePid = WaitForStandIn(dataFolder, 15000);
  if (servicePid == 0) {
    std::fprintf(stderr, "the stand-in client service did not come up\n");
    return 1;
  }
  std::printf("stand-in client service running, pid %lu\n", servicePid);

  namespace ipc = zel::ipc;
  // Set before the channel is created, so that warnings from the creation are printed too.
  ipc::IpcSetLogCallback(&OnIpcLog);
  std::int32_t id = 0;
  if (!ipc::IpcCreateChannel(&id, "zel_sdk_ipc_channel", 1)) {
    std::fprintf(stderr, "cannot create the channel\n");
    StopStandIn(servicePid);
    return 1;
  }
  ipc::IpcSetChannelFeature(true, id);
  ipc::IpcSetTimeout(3, id);
  ipc::IpcCallbacks callbacks = {&OnConnected, &OnDisconnected, &OnMessage};
  void* listener = ipc::IpcRegisterCallbacks(&callbacks, id);
  int result = 1;
  if (!ipc::IpcConnect(id)) {
    std::fprintf(stderr, "cannot connect to the stand-in\n");
  } else {
    JsonValue event;
    event["_command"] = "SetOptedIn";
    event["event_name"] = "IpcDemo";
    event["session_id"] = "ipc-demo-session";
    // A double holds every 32-bit process id exactly, so the number loses nothing on its way into
    // the JSON.
    event["_pid"] = static_cast<double>(GetCurrentProcessId());
    {
      std::lock_guard<std::mutex> guard(g_lock);
      // Stored before IpcSend, because the acknowledgement can arrive on another thread before the
      // send returns.
      g_expectedAck = NewAckText();
    }
    event["_ipc_ack"] = g_expectedAck;
    std::string text = event.ToText().ToString();
    auto start = std::chrono::steady_clock::now();
    bool sent = ipc::IpcSend(text.c_str(), id);
    bool acked = false;
    {
      std::unique_lock<std::mutex> guard(g_lock);
      // A failed send skips the wait. The predicate is checked before sleeping, so an
      // acknowledgement that came in before this point is not missed, and a spurious wake-up does
      // not end the wait.
      acked = sent && g_changed.wait_for(guard, std::chrono::milliseconds(3000),
                                         [] { return g_acked; });
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                         start)
                    .count();
    if (acked) {
      std::printf("acknowledgement %s received: round trip %.2f ms\n", g_expectedAck.c_str(),
                  ms);
      result = 0;
    } else {
      std::printf("no acknowledgement within 3000 ms (sent: %s)\n", sent ? "yes" : "no");
    }
    // Read after the wait and printed with or without an acknowledgement, which shows whether the
    // event got across when the answer did not. Each line is parsed as a JSON record of its own.
    std::istringstream lines(zel::ReadTextFile(dataFolder + L"\\cs_received.jsonl"));
    std::string line;
    std::printf("the stand-in recorded:\n");
    while (std::getline(lines, line)) {
      JsonValue record;
      record.Parse(line);
      std::printf("  frame %d, type %d, id %s, payload:\n%s\n",
                  record.GetMember("n").AsInt(), record.GetMember("type").AsInt(),
                  record.GetMember("id").AsString().c_str(),
                  record.GetMember("payload").AsString().c_str());
    }
  }
  ipc::IpcUnregisterCallbacks(listener, id);
  ipc::IpcDestroyChannel(id);
  ipc::IpcShutdown();
  bool stopped = StopStandIn(servicePid);
  std::printf("stand-in pid %lu %s\n", servicePid, stopped ? "stopped" : "could not be stopped");
  return result;
}
