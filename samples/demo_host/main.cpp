// Demo host: an application linked against ZelSDKCore.lib, so ZelSDKCore.dll beside it loads
// with it. It opens a session for its product, reports events, counts API use, flushes, closes
// and finalizes, printing every reply; then shows where each of its events went: to the client
// service (the stand-in's record) or into an event file of the central folder.
//
//   ZelDemoHost [--stop-service]
//
// --stop-service ends the stand-in client service (named in the data folder's CS.json) when the
// host is done.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZelSDKCore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends a message, prints the reply on one line and returns it parsed.
json Send(const char* name, const json& data) {
  std::string text = data.dump();
  char* reply = ProcessMessage_ZelSDKCore(name, text.c_str());
  json parsed = reply ? json::parse(reply, nullptr, false) : json();
  std::printf("  %-14s -> %s\n", name, reply ? parsed.dump().c_str() : "(null)");
  FreeMessage_ZelSDKCore(reply);
  return parsed;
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

// Where the events of this session went: the stand-in's record and the central event folder.
void ShowWhereEventsWent(const fs::path& data, const std::string& session) {
  std::printf("Where the events of session %s went:\n", session.c_str());
  int found = 0;
  std::ifstream record(data / "cs_received.jsonl");
  for (std::string line; std::getline(record, line);) {
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("payload")) continue;
    json event = json::parse(entry["payload"].get<std::string>(), nullptr, false);
    if (!event.is_object() || event.value("session_id", "") != session) continue;
    std::printf("  %-20s to the client service (its record: cs_received.jsonl)\n",
                event.value("_command", "?").c_str());
    ++found;
  }
  std::error_code ec;
  for (const fs::path& folder : {data / "JSON", data / "JSON" / "Urgent"}) {
    for (const auto& file : fs::directory_iterator(folder, ec)) {
      const std::wstring name = file.path().filename().wstring();
      if (name.size() < 10 || name.compare(name.size() - 10, 10, L".json.user") != 0) continue;
      json event = json::parse(ReadAll(file.path()), nullptr, false);
      if (!event.is_object() || event.value("session_id", "") != session) continue;
      std::printf("  %-20s to the event file %s\n", event.value("_command", "?").c_str(),
                  Narrow(file.path().wstring()).c_str());
      ++found;
    }
  }
  if (found == 0) std::printf("  (none found)\n");
}

void PrintVersion(const wchar_t* path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<unsigned char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
    std::printf("Version: none\n");
    return;
  }
  std::printf("Version: %u.%u.%u.%u\n", unsigned{HIWORD(info->dwFileVersionMS)},
              unsigned{LOWORD(info->dwFileVersionMS)}, unsigned{HIWORD(info->dwFileVersionLS)},
              unsigned{LOWORD(info->dwFileVersionLS)});
}

// Sets the stand-in's stop event; its process id is in the data folder's CS.json.
void StopService(const fs::path& data) {
  json status = json::parse(ReadAll(data / "CS.json"), nullptr, false);
  if (!status.is_object() || !status.contains("pid")) return;
  std::wstring name = L"Local\\ZELClientServiceStop_" + std::to_wstring(status["pid"].get<long>());
  HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!stop) return;
  SetEvent(stop);
  CloseHandle(stop);
  std::printf("Stopped the stand-in client service (pid %ld)\n", status["pid"].get<long>());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool stopService = argc > 1 && std::wstring(argv[1]) == L"--stop-service";
  // Loaded with this program, from its folder.
  wchar_t library[MAX_PATH * 2] = {};
  GetModuleFileNameW(GetModuleHandleW(L"ZelSDKCore.dll"), library,
                     static_cast<DWORD>(std::size(library)));
  std::printf("Library: %s\n", Narrow(library).c_str());
  PrintVersion(library);
  const fs::path data = fs::path(LocalAppData()) / "Veridane" / "ZELSDK";

  std::printf("Initialize_ZelSDKCore -> %lu\n",
              static_cast<unsigned long>(Initialize_ZelSDKCore()));
  std::printf("Messages:\n");
  json product = {{"product_line_name", "DemoHost"},
                  {"product_release_id", "2026"},
                  {"product_master_id", "{3f2a9c1e-7b4d-4e8a-9c61-2d5e8f0a4b17}"},
                  {"product_build_id", "1.0.0"}};
  json opened = Send("Initialize", product);
  const std::string session = opened.value("session_id", "");
  const char* id = session.c_str();
  Send("TrackEvent",
       {{"session_id", session}, {"event_name", "DocumentOpened"}, {"_moreData", {{"pages", 12}}}});
  std::printf("Track exports:\n");
  std::printf("  TrackAPI            -> %d\n",
              TrackAPI_ZelSDKCore(id, 1, 3, 120, "Open", "Editor", nullptr));
  std::printf("  TrackMicroEvent     -> %d\n",
              TrackMicroEvent_ZelSDKCore(id, "Zoom", "Viewer", 2, "{\"level\": 3}"));
  std::printf("  TrackEventDuration  -> %d\n",
              TrackEventDuration_ZelSDKCore(id, "Render", 850, "Viewer", nullptr));
  std::printf("  AddMetricValue      -> %d\n",
              AddMetricValue_ZelSDKCore(id, "Render", "Viewer", "frames", 60, 0, nullptr));
  std::printf("  TrackMicroEvent without an event name -> %d\n",
              TrackMicroEvent_ZelSDKCore(id, nullptr, "Viewer", 1, nullptr));
  std::printf("Messages:\n");
  Send("FlushEvent", {{"doNotCloseThread", true}});
  Send("UnInitialize", {{"session_id", session}});
  std::printf("Finalize_ZelSDKCore -> %lu\n", static_cast<unsigned long>(Finalize_ZelSDKCore()));

  if (!session.empty()) ShowWhereEventsWent(data, session);
  if (stopService) StopService(data);
  return session.empty() ? 1 : 0;
}
