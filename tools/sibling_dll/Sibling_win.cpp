// Stand-in for a sibling library of the SDK family (built once per name: ZelSDKUI,
// BeaconCore, ROZK, KOSUI). It exports the five suffixed entry points, takes its behaviour
// from "<file stem>.control.json" beside the DLL (read at every call) and appends every call
// to "<file stem>.calls.jsonl" there. A test fixture, not part of the product.
//
// Control members, all optional:
//   "init": result of Initialize/InitializeEx (0; 1, 8 and 12 are the refusals)
//   "reply": "json" (default), "noReturnCode", "nonJson", "empty" or "null"
//   "returnCode": the reply's "_returnCode" (0)
//   "messages": { "<message>": { "reply": ..., "returnCode": ..., "data": {members added} } }
// A member of the wrong type makes the call behave as without a control file: no exception
// leaves an export.
#include <windows.h>

#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/ScopedHandle.h"

#ifndef ZEL_SIBLING_NAME
#error "ZEL_SIBLING_NAME names the library (ZelSDKUI, BeaconCore, ROZK, KOSUI)"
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

int InitResult(const char* call, const char* argument) {
  int result = 0;
  try {
    result = Control().value("init", 0);
  } catch (...) {
    result = 0;
  }
  json entry = {{"call", call}, {"result", result}};
  if (argument) entry["arg"] = argument;
  LogCall(entry);
  return result;
}

const char* HandOut(const std::string& text) {
  char* reply = new char[text.size() + 1];
  memcpy(reply, text.c_str(), text.size() + 1);
  std::lock_guard<std::mutex> guard(Lock());
  Outstanding().insert(reply);
  return reply;
}

// The reply that the control file asks for; throws on a member of the wrong type.
const char* Answer(const std::string& message, const std::string& text, const json& control) {
  json settings = control;
  if (control.contains("messages") && control["messages"].contains(message)) {
    settings.update(control["messages"][message]);
  }
  std::string kind = settings.value("reply", "json");
  if (kind == "null") return nullptr;
  if (kind == "empty") return HandOut("");
  if (kind == "nonJson") return HandOut("this is not JSON");
  json reply = {{"module", kName}, {"message", message}};
  json input = json::parse(text, nullptr, false);
  reply["input"] = input.is_discarded() ? json(text) : input;
  if (settings.contains("data") && settings["data"].is_object()) reply.update(settings["data"]);
  if (kind != "noReturnCode") reply["_returnCode"] = settings.value("returnCode", 0);
  return HandOut(reply.dump(4, ' ', false, json::error_handler_t::replace));
}

}  // namespace

#define ZEL_CAT2(a, b) a##_##b
#define ZEL_CAT(a, b) ZEL_CAT2(a, b)
#define ZEL_EXPORT(base) ZEL_CAT(base, ZEL_SIBLING_NAME)

extern "C" {

int ZEL_EXPORT(Initialize)() {
  try {
    std::lock_guard<std::mutex> guard(Lock());
    return InitResult("Initialize", nullptr);
  } catch (...) {
    return 0;
  }
}

#ifndef ZEL_SIBLING_NO_INITIALIZE_EX
int ZEL_EXPORT(InitializeEx)(const char* argument) {
  try {
    std::lock_guard<std::mutex> guard(Lock());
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

const char* ZEL_EXPORT(ProcessMessage)(const char* name, const char* data) {
  try {
    std::string message = name ? name : "";
    std::string text = data ? data : "";
    json control;
    {
      std::lock_guard<std::mutex> guard(Lock());
      try {
        control = Control();
      } catch (...) {
        control = json::object();
      }
      LogCall({{"call", "ProcessMessage"}, {"name", message}, {"data", text}});
    }
    try {
      return Answer(message, text, control);
    } catch (...) {
      return Answer(message, text, json::object());
    }
  } catch (...) {
    return nullptr;
  }
}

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
