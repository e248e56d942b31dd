// Demo host: an application linked against ZelSDKCore.lib, so ZelSDKCore.dll beside it loads
// with it. It opens a session for its product, sends a heart beat pair, goes through a consent
// round, reports events, counts API use, flushes, closes and finalizes, printing every reply
// with its code's name; then shows, in the order they were made, where its events went: to the
// client service (the stand-in's record) or into an event file of the central folder.
//
//   ZelDemoHost [--stop-service]
//
// --stop-service ends the stand-in client service (named in the data folder's CS.json) when the
// host is done.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZelSDKCore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The header's name of a result code; 10 means "consent not ready" for the two consent
// queries and "no session" elsewhere.
const char* CodeName(long long code, const std::string& message) {
  switch (code) {
    case ZELSDK_OK: return "ZELSDK_OK";
    case ZELSDK_NO_HANDLER: return "ZELSDK_NO_HANDLER";
    case ZELSDK_INVALID_ARGS: return "ZELSDK_INVALID_ARGS";
    case ZELSDK_OPTED_OUT: return "ZELSDK_OPTED_OUT";
    case ZELSDK_WAIT_FAILED: return "ZELSDK_WAIT_FAILED";
    case ZELSDK_DISABLED: return "ZELSDK_DISABLED";
    case ZELSDK_FILTERED: return "ZELSDK_FILTERED";
    case 10:
      return message == "IsOptedIn" || message == "IsDADialogShown" ? "ZELSDK_CONSENT_NOT_READY"
                                                                    : "ZELSDK_NO_SESSION";
    case ZELSDK_USER_ACTION_REQUIRED: return "ZELSDK_USER_ACTION_REQUIRED";
    case ZELSDK_NOT_INITIALIZED: return "ZELSDK_NOT_INITIALIZED";
    default: return "?";
  }
}

// The reply comes pretty-printed over several lines; the demo shows it on one.
json Send(const char* name, const json& data, const char* note = nullptr) {
  std::string text = data.dump();
  char* reply = ProcessMessage_ZelSDKCore(name, text.c_str());
  json parsed = reply ? json::parse(reply, nullptr, false) : json();
  FreeMessage_ZelSDKCore(reply);
  const long long code = parsed.is_object() ? parsed.value("_returnCode", -1LL) : -1;
  std::printf("  %-18s -> %2lld %-27s %s\n", ("\"" + std::string(name) + "\"").c_str(), code,
              CodeName(code, name), reply ? parsed.dump().c_str() : "(null)");
  if (note) std::printf("  %18s    %s\n", "", note);
  return parsed;
}

int ReturnCode(const json& reply) {
  return reply.is_object() ? reply.value("_returnCode", -1) : -1;
}

void Track(const char* call, int code, const char* note = nullptr) {
  std::printf("  %-38s -> %2d %s%s%s\n", call, code, CodeName(code, ""), note ? "  " : "",
              note ? note : "");
}

// The current user's local application data, where the library keeps its data folder.
std::wstring LocalAppData() {
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, static_cast<DWORD>(std::size(buffer)));
  return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The stand-in's Windows process id, from the data folder's CS.json; 0 when none is named.
long ServicePid(const fs::path& data) {
  json status = json::parse(ReadAll(data / "CS.json"), nullptr, false);
  return status.is_object() && status.contains("pid") && status["pid"].is_number()
             ? status["pid"].get<long>()
             : 0;
}

struct Delivery {
  long long time = 0;  // the event's "_time"
  std::string command;
  long pid = 0;        // the Windows process id that made the event
  std::string where;
};

// Where the events of this session went, in the order they were made.
void ShowWhereEventsWent(const fs::path& data, const std::string& session) {
  std::vector<Delivery> found;
  const fs::path record = data / "cs_received.jsonl";
  const std::string recordPath = Narrow(record.wstring());
  const long service = ServicePid(data);
  std::ifstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("payload") || !entry["payload"].is_string()) continue;
    json event = json::parse(entry["payload"].get<std::string>(), nullptr, false);
    if (!event.is_object() || event.value("session_id", "") != session) continue;
    found.push_back({event.value("_time", 0LL), event.value("_command", "?"),
                     event.value("_pid", 0L),
                     "to the client service (pid " + std::to_string(service) + "), recorded in " +
                         recordPath});
  }
  std::error_code ec;
  for (const fs::path& folder : {data / "JSON", data / "JSON" / "Urgent"}) {
    for (const auto& file : fs::directory_iterator(folder, ec)) {
      const std::wstring name = file.path().filename().wstring();
      if (name.size() < 10 || name.compare(name.size() - 10, 10, L".json.user") != 0) continue;
      json event = json::parse(ReadAll(file.path()), nullptr, false);
      if (!event.is_object() || event.value("session_id", "") != session) continue;
      found.push_back({event.value("_time", 0LL), event.value("_command", "?"),
                       event.value("_pid", 0L),
                       "to the event file " + Narrow(file.path().wstring())});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Delivery& a, const Delivery& b) { return a.time < b.time; });
  std::printf("Where the events of session %s went, in the order they were made:\n",
              session.c_str());
  for (const Delivery& each : found) {
    std::printf("  %-13s (pid %ld) %s\n", each.command.c_str(), each.pid, each.where.c_str());
  }
  if (found.empty()) std::printf("  (none found)\n");
  std::printf("  The four Track calls made two \"TrackAPI\" records: TrackAPI named the module\n"
              "  \"Editor\" new to the session, which is reported at once; the counts of all\n"
              "  four calls are kept in memory and go out together at \"FlushEvent\" (or the\n"
              "  hourly upload).\n");
}

void PrintVersion(const wchar_t* path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<unsigned char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  std::printf("Header version: %d.%d.%d.%d; ", ZELSDK_VERSION_MAJOR, ZELSDK_VERSION_MINOR,
              ZELSDK_VERSION_BUILD, ZELSDK_VERSION_REVISION);
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
    std::printf("the DLL's version resource: none\n");
    return;
  }
  std::printf("the DLL's version resource: %u.%u.%u.%u\n", unsigned{HIWORD(info->dwFileVersionMS)},
              unsigned{LOWORD(info->dwFileVersionMS)}, unsigned{HIWORD(info->dwFileVersionLS)},
              unsigned{LOWORD(info->dwFileVersionLS)});
}

// Sets the stand-in's stop event; its process id is in the data folder's CS.json.
void StopService(const fs::path& data) {
  const long pid = ServicePid(data);
  if (pid == 0) return;
  std::wstring name = L"Local\\ZELClientServiceStop_" + std::to_wstring(pid);
  HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!stop) return;
  SetEvent(stop);
  CloseHandle(stop);
  std::printf("Stopped the stand-in client service (pid %ld)\n", pid);
}

// The same preferences with every "optIn" set to optIn.
json AllPreferences(const json& preferences, bool optIn) {
  json out = json::array();
  if (!preferences.is_array()) return out;
  for (const json& entry : preferences) {
    if (entry.is_object() && entry.contains("consentId")) {
      out.push_back({{"consentId", entry["consentId"]}, {"optIn", optIn}});
    }
  }
  return out;
}

// A consent round: the consent as read, an opt-out that stops the next event, and back in.
void ConsentRound(const std::string& session) {
  std::printf("Consent:\n");
  json state = Send("IsOptedIn", json::object());
  // Not read yet: the library asked the client service for the user's consent; a host asks
  // again until it is read (the library looks at the consent files every second meanwhile).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  if (ReturnCode(state) == 10) {
    std::printf("  %18s    not read yet: the library asked the client service for it; asking "
                "again\n", "");
    while (ReturnCode(state) == 10 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      char* reply = ProcessMessage_ZelSDKCore("IsOptedIn", "{}");
      state = reply ? json::parse(reply, nullptr, false) : json();
      FreeMessage_ZelSDKCore(reply);
    }
    if (ReturnCode(state) != 10) state = Send("IsOptedIn", json::object());
  }
  const json preferences = state.is_object() ? state.value("preferences", json()) : json();
  if (ReturnCode(state) == 10 || AllPreferences(preferences, false).empty()) {
    std::printf("  (no consent could be read: the round is skipped)\n");
    return;
  }
  Send("SetOptedIn", {{"preferences", AllPreferences(preferences, false)}},
       "opted out of every consent: in effect at once, and queued for the client service");
  Send("TrackEvent", {{"session_id", session}, {"event_name", "WhileOptedOut"}},
       "refused: the user has opted out, no event is made");
  Send("SetOptedIn", {{"preferences", AllPreferences(preferences, true)}}, "opted back in");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool stopService = argc > 1 && std::wstring(argv[1]) == L"--stop-service";
  // Loaded with this program, from its folder.
  wchar_t library[MAX_PATH * 2] = {};
  GetModuleFileNameW(GetModuleHandleW(L"ZelSDKCore.dll"), library,
                     static_cast<DWORD>(std::size(library)));
  std::printf("Host process id %lu; library: %s\n", GetCurrentProcessId(), Narrow(library).c_str());
  PrintVersion(library);
  const fs::path data = fs::path(LocalAppData()) / "Veridane" / "ZELSDK";

  const unsigned long started = Initialize_ZelSDKCore();
  std::printf("Initialize_ZelSDKCore -> %lu %s\n", started, CodeName(started, ""));
  std::printf("Messages (each reply's \"_returnCode\" and its name; 0 from a message that records\n"
              "something means accepted and queued, not delivered):\n");
  json product = {{"product_line_name", "DemoHost"},
                  {"product_release_id", "2026"},
                  {"product_master_id", "{3f2a9c1e-7b4d-4e8a-9c61-2d5e8f0a4b17}"},
                  {"product_build_id", "1.0.0"}};
  json opened = Send("Initialize", product);
  const std::string session = opened.value("session_id", "");
  const char* id = session.c_str();
  Send("HeartBeat", {{"session_id", session}, {"_type", "user"}});
  Send("HeartBeat", {{"session_id", session}, {"_type", "user"}},
       "a heart beat of the same kind within 1000 ms of the previous one");
  ConsentRound(session);
  std::printf("Events:\n");
  Send("TrackEvent",
       {{"session_id", session}, {"event_name", "DocumentOpened"}, {"_moreData", {{"pages", 12}}}},
       "accepted and queued");
  std::printf("Track exports (counted in memory):\n");
  Track("TrackAPI(Editor, 1 external, 3, 120 ms)",
        TrackAPI_ZelSDKCore(id, 1, 3, 120, "Open", "Editor", nullptr));
  Track("TrackMicroEvent(Zoom, Viewer, 2)",
        TrackMicroEvent_ZelSDKCore(id, "Zoom", "Viewer", 2, "{\"level\": 3}"),
        "(moreData without \"component_metrics\" is dropped)");
  Track("TrackEventDuration(Render, 850 ms)",
        TrackEventDuration_ZelSDKCore(id, "Render", 850, "Viewer", nullptr));
  Track("AddMetricValue(Render, frames, 60, 0)",
        AddMetricValue_ZelSDKCore(id, "Render", "Viewer", "frames", 60, 0, nullptr));
  Track("TrackMicroEvent without an event name",
        TrackMicroEvent_ZelSDKCore(id, nullptr, "Viewer", 1, nullptr));
  std::printf("Closing:\n");
  Send("FlushEvent", {{"doNotCloseThread", true}}, "the counts go out now");
  Send("UnInitialize", {{"session_id", session}});
  const unsigned long finalized = Finalize_ZelSDKCore();
  std::printf("Finalize_ZelSDKCore -> %lu %s (queued work written)\n", finalized,
              CodeName(finalized, ""));

  if (!session.empty()) ShowWhereEventsWent(data, session);
  if (stopService) StopService(data);
  return session.empty() ? 1 : 0;
}
