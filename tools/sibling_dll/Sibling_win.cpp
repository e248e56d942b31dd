// Stand-in for a sibling library of the SDK family (built once per name: ZelSDKUI,
// BeaconCore, ROZK, KOSUI, and ZelSDKCore for a copy of the core). It exports the five
// suffixed entry points, takes its behaviour from "<file stem>.control.json" beside the DLL
// (read at every call) and appends every call to "<file stem>.calls.jsonl" there. A test fixture, not part of the product.
//
// Control members, all optional:
//   "init": result of Initialize/InitializeEx (0; 1, 8 and 12 are the refusals)
//   "initDelayMs": Initialize/InitializeEx wait this long before they return (0)
//   "reply": "json" (default), "noReturnCode", "nonJson", "empty" or "null"
//   "returnCode": the reply's "_returnCode" (0)
//   "messages": { "<message>": { "reply": ..., "returnCode": ..., "data": {members added},
//                                "delayMs": ..., "callback": ... } }
//   "delayMs": ProcessMessage waits this long before it answers (0)
//   "callback": { "export": "<name>", "free": "<name>", "name": "<message>", "data": {...} }
//       ProcessMessage first calls that export (taken from a loaded "ZelSDKCore.dll", else from
//       the host exe) with the message and the data's text, gives the reply back through
//       "free" and puts its text into its own reply as "callbackReply"
// Each Initialize, InitializeEx and ProcessMessage is logged when it returns, with "enter" and "leave" in microseconds of
// the performance counter, so tests can see whether calls overlapped.
// A member of the wrong type makes the call behave as without a control file: no exception
// leaves an export.
#include <windows.h>

#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/ScopedHandle.h"

#ifndef ZEL_SIBLING_NAME
#error "ZEL_SIBLING_NAME names the library (ZelSDKUI, BeaconCore, ROZK, KOSUI, ZelSDKCore)"
#endif
#define ZEL_STRINGIFY2(x) #x
#define ZEL_STRINGIFY(x) ZEL_STRINGIFY2(x)

namespace {

using nlohmann::json;

const char kName[] = ZEL_STRINGIFY(ZEL_SIBLING_NAME);

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Replies handed out and not yet given back.
std::set<const char*>& Outstanding() {
  static std::set<const char*> replies;
  return replies;
}

// The DLL's own path without ".dll": the base of its control and call-log files.
std::wstring OwnBase() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnBase), &self);
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size())));
  size_t dot = path.find_last_of(L'.');
  size_t slash = path.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
    path.resize(dot);
  }
  return path;
}

std::string ReadFileText(const std::wstring& path) {
  zel::ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string text;
  if (!file) return text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
    text.append(chunk, got);
  }
  return text;
}

json Control() {
  json control = json::parse(ReadFileText(OwnBase() + L".control.json"), nullptr, false);
  return control.is_object() ? control : json::object();
}

void LogCall(json entry) {
  entry["module"] = kName;
  entry["pid"] = GetCurrentProcessId();
  std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::wstring path = OwnBase() + L".calls.jsonl";
  zel::ScopedFileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

long long NowMicroseconds() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<long long>(counter.QuadPart * 1000000.0 / frequency.QuadPart);
}

// Logged when it returns, with "enter" and "leave"; the wait of "initDelayMs" is spent outside
// the lock, so that a concurrent ProcessMessage would show.
int InitResult(const char* call, const char* argument) {
  long long enter = NowMicroseconds();
  int result = 0;
  int delay = 0;
  {
    std::lock_guard<std::mutex> guard(Lock());
    try {
      json control = Control();
      result = control.value("init", 0);
      delay = control.value("initDelayMs", 0);
    } catch (...) {
      result = 0;
    }
  }
  if (delay > 0) Sleep(static_cast<DWORD>(delay));
  json entry = {{"call", call}, {"result", result}, {"enter", enter}, {"leave", NowMicroseconds()}};
  if (argument) entry["arg"] = argument;
  std::lock_guard<std::mutex> guard(Lock());
  LogCall(entry);
  return result;
}

#ifndef ZEL_SIBLING_NO_PROCESS_MESSAGE
const char* HandOut(const std::string& text) {
  char* reply = new char[text.size() + 1];
  memcpy(reply, text.c_str(), text.size() + 1);
  std::lock_guard<std::mutex> guard(Lock());
  Outstanding().insert(reply);
  return reply;
}

// The control file's settings for one message; throws on a member of the wrong type.
json Settings(const std::string& message, const json& control) {
  json settings = control;
  if (control.contains("messages") && control["messages"].contains(message)) {
    settings.update(control["messages"][message]);
  }
  return settings;
}

// Calls back into the library that loaded this one, as a sibling may; "" when the export is
// missing or the settings name none.
std::string CallBack(const json& settings) {
  if (!settings.contains("callback") || !settings["callback"].is_object()) return "";
  const json& callback = settings["callback"];
  using ProcessFn = const char* (*)(const char*, const char*);
  using FreeFn = void (*)(const char*);
  HMODULE host = GetModuleHandleW(L"ZelSDKCore.dll");
  if (!host) host = GetModuleHandleW(nullptr);
  auto process = reinterpret_cast<ProcessFn>(reinterpret_cast<void*>(
      GetProcAddress(host, callback.value("export", "ProcessMessage_ZelSDKCore").c_str())));
  auto free = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(
      GetProcAddress(host, callback.value("free", "FreeMessage_ZelSDKCore").c_str())));
  if (!process) return "";
  std::string data = callback.contains("data") ? callback["data"].dump() : "{}";
  const char* reply = process(callback.value("name", "").c_str(), data.c_str());
  std::string text = reply ? reply : "";
  if (free) free(reply);
  return text;
}

// The reply that the settings ask for; throws on a member of the wrong type.
const char* Answer(const std::string& message, const std::string& text, const json& settings,
                   const std::string& callbackReply) {
  std::string kind = settings.value("reply", "json");
  if (kind == "null") return nullptr;
  if (kind == "empty") return HandOut("");
  if (kind == "nonJson") return HandOut("this is not JSON");
  json reply = {{"module", kName}, {"message", message}};
  json input = json::parse(text, nullptr, false);
  reply["input"] = input.is_discarded() ? json(text) : input;
  if (settings.contains("data") && settings["data"].is_object()) reply.update(settings["data"]);
  if (!callbackReply.empty()) reply["callbackReply"] = callbackReply;
  if (kind != "noReturnCode") reply["_returnCode"] = settings.value("returnCode", 0);
  return HandOut(reply.dump(4, ' ', false, json::error_handler_t::replace));
}
#endif  // ZEL_SIBLING_NO_PROCESS_MESSAGE

}  // namespace

#define ZEL_CAT2(a, b) a##_##b
#define ZEL_CAT(a, b) ZEL_CAT2(a, b)
#define ZEL_EXPORT(base) ZEL_CAT(base, ZEL_SIBLING_NAME)

extern "C" {

int ZEL_EXPORT(Initialize)() {
  try {
    return InitResult("Initialize", nullptr);
  } catch (...) {
    return 0;
  }
}

#ifndef ZEL_SIBLING_NO_INITIALIZE_EX
int ZEL_EXPORT(InitializeEx)(const char* argument) {
  try {
    return InitResult("InitializeEx", argument ? argument : "");
  } catch (...) {
    return 0;
  }
}
#endif

void ZEL_EXPORT(Finalize)() {
  try {
    std::lock_guard<std::mutex> guard(Lock());
    LogCall({{"call", "Finalize"}, {"outstanding", Outstanding().size()}});
  } catch (...) {
  }
}

#ifndef ZEL_SIBLING_NO_PROCESS_MESSAGE
const char* ZEL_EXPORT(ProcessMessage)(const char* name, const char* data) {
  try {
    long long enter = NowMicroseconds();
    std::string message = name ? name : "";
    std::string text = data ? data : "";
    json settings;
    {
      std::lock_guard<std::mutex> guard(Lock());
      try {
        settings = Settings(message, Control());
      } catch (...) {
        settings = json::object();
      }
    }
    // Outside the lock: a callback may come back into this library on the same thread.
    std::string callbackReply;
    try {
      callbackReply = CallBack(settings);
      int delay = settings.value("delayMs", 0);
      if (delay > 0) Sleep(static_cast<DWORD>(delay));
    } catch (...) {
    }
    const char* reply = nullptr;
    try {
      reply = Answer(message, text, settings, callbackReply);
    } catch (...) {
      reply = Answer(message, text, json::object(), "");
    }
    std::lock_guard<std::mutex> guard(Lock());
    LogCall({{"call", "ProcessMessage"}, {"name", message}, {"data", text}, {"enter", enter},
             {"leave", NowMicroseconds()}});
    return reply;
  } catch (...) {
    return nullptr;
  }
}
#endif

void ZEL_EXPORT(FreeMessage)(const char* reply) {
  try {
    std::lock_guard<std::mutex> guard(Lock());
    // A pointer this library never handed out (or gave back already) is logged, not freed.
    bool known = Outstanding().erase(reply) == 1;
    if (known) delete[] reply;
    LogCall({{"call", "FreeMessage"}, {"known", known}, {"null", reply == nullptr}});
  } catch (...) {
  }
}

}  // extern "C"
