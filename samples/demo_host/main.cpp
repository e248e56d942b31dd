// Demo host: loads ZelSDKCore.dll the way a desktop application does, opens a session for its
// product, reports events, counts API use, flushes, closes and finalizes, printing every reply;
// then shows where each of its events went: to the client service (the stand-in's record) or
// into an event file of the central folder.
//
//   ZelDemoHost <path of ZelSDKCore.dll> [--stop-service]
//
// --stop-service ends the stand-in client service (named in the data folder's CS.json) when the
// host is done.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/ZelSDKCore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Library {
  HMODULE module = nullptr;
  Initialize_ZelSDKCore_Fn Initialize = nullptr;
  Finalize_ZelSDKCore_Fn Finalize = nullptr;
  ProcessMessage_ZelSDKCore_Fn ProcessMessage = nullptr;
  FreeMessage_ZelSDKCore_Fn FreeMessage = nullptr;
  TrackAPI_ZelSDKCore_Fn TrackAPI = nullptr;
  TrackMicroEvent_ZelSDKCore_Fn TrackMicroEvent = nullptr;
  TrackEventDuration_ZelSDKCore_Fn TrackEventDuration = nullptr;
  AddMetricValue_ZelSDKCore_Fn AddMetricValue = nullptr;

  template <typename F>
  bool Find(F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!slot) std::printf("  export missing: %s\n", name);
    return slot != nullptr;
  }
  bool Load(const wchar_t* path) {
    module = LoadLibraryW(path);
    if (!module) return false;
    bool all = Find(Initialize, "Initialize_ZelSDKCore");
    all = Find(Finalize, "Finalize_ZelSDKCore") && all;
    all = Find(ProcessMessage, "ProcessMessage_ZelSDKCore") && all;
    all = Find(FreeMessage, "FreeMessage_ZelSDKCore") && all;
    all = Find(TrackAPI, "TrackAPI_ZelSDKCore") && all;
    all = Find(TrackMicroEvent, "TrackMicroEvent_ZelSDKCore") && all;
    all = Find(TrackEventDuration, "TrackEventDuration_ZelSDKCore") && all;
    all = Find(AddMetricValue, "AddMetricValue_ZelSDKCore") && all;
    return all;
  }
  // Sends a message, prints the reply on one line and returns it parsed.
  json Send(const char* name, const json& data) {
    std::string text = data.dump();
    char* reply = ProcessMessage(name, text.c_str());
    json parsed = reply ? json::parse(reply, nullptr, false) : json();
    std::printf("  %-14s -> %s\n", name, reply ? parsed.dump().c_str() : "(null)");
    FreeMessage(reply);
    return parsed;
  }
};

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) path = raw;
  CoTaskMemFree(raw);
  return path;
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
  if (argc < 2) {
    std::fprintf(stderr, "usage: ZelDemoHost <path of ZelSDKCore.dll> [--stop-service]\n");
    return 2;
  }
  const bool stopService = argc > 2 && std::wstring(argv[2]) == L"--stop-service";
  PrintVersion(argv[1]);
  Library core;
  if (!core.Load(argv[1])) {
    std::fprintf(stderr, "could not load %ls (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const fs::path data = fs::path(KnownFolder(FOLDERID_LocalAppData)) / "Veridane" / "ZELSDK";

  std::printf("Initialize_ZelSDKCore -> %lu\n", static_cast<unsigned long>(core.Initialize()));
  std::printf("Messages:\n");
  json product = {{"product_line_name", "DemoHost"},
                  {"product_release_id", "2026"},
                  {"product_master_id", "{3f2a9c1e-7b4d-4e8a-9c61-2d5e8f0a4b17}"},
                  {"product_build_id", "1.0.0"}};
  json opened = core.Send("Initialize", product);
  const std::string session = opened.value("session_id", "");
  core.Send(
      "TrackEvent",
      {{"session_id", session}, {"event_name", "DocumentOpened"}, {"_moreData", {{"pages", 12}}}});
  std::printf("Track exports:\n");
  std::printf("  TrackAPI            -> %d\n",
              core.TrackAPI(session.c_str(), 1, 3, 120, "Open", "Editor", nullptr));
  std::printf("  TrackMicroEvent     -> %d\n",
              core.TrackMicroEvent(session.c_str(), "Zoom", "Viewer", 2, "{\"level\": 3}"));
  std::printf("  TrackEventDuration  -> %d\n",
              core.TrackEventDuration(session.c_str(), "Render", 850, "Viewer", nullptr));
  std::printf("  AddMetricValue      -> %d\n",
              core.AddMetricValue(session.c_str(), "Render", "Viewer", "frames", 60, 0, nullptr));
  std::printf("  TrackMicroEvent without an event name -> %d\n",
              core.TrackMicroEvent(session.c_str(), nullptr, "Viewer", 1, nullptr));
  std::printf("Messages:\n");
  core.Send("FlushEvent", {{"doNotCloseThread", true}});
  core.Send("UnInitialize", {{"session_id", session}});
  std::printf("Finalize_ZelSDKCore -> %lu\n", static_cast<unsigned long>(core.Finalize()));
  FreeLibrary(core.module);

  if (!session.empty()) ShowWhereEventsWent(data, session);
  if (stopService) StopService(data);
  return session.empty() ? 1 : 0;
}
