// Stand-in for ZELClientService.exe: serves the SDK's event pipe, answers what the library
// waits for, writes the consent files and records every payload it receives. It is a test
// fixture; the real service is a separate product.
//
//   ZELClientService.exe -f <central event folder> [-im] [-control <file>] [-channel <name>]
//
// Files, in the data folder (the parent of the central folder): "cs_control.json" (read at
// start), "CS.json" (status), "cs_received.jsonl" (one JSON line per received frame),
// "cs_service.log" (its start, with the command line as received). Set the event
// "Local\ZELClientServiceStop_<pid>" to end it cleanly.
#include <windows.h>

#include <shlobj.h>

#include <cctype>
#include <string>

#include "PipeServer.h"
#include "ServiceBehaviour.h"
#include "ServiceFiles.h"
#include "foundation/ScopedHandle.h"

namespace {

using nlohmann::json;
using namespace zelcs;

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

std::wstring OwnExePath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

bool IsChannelName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

void WriteStatus(const std::wstring& dataFolder, const char* status) {
  json cs = {{"pid", GetCurrentProcessId()},
             {"statusMessage", status},
             {"path", Narrow(OwnExePath())}};
  WriteFileAtomic(Join(dataFolder, L"CS.json"), cs.dump(4));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring central;
  std::wstring controlPath;
  std::string channelOverride;
  bool installerMode = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"-f" && i + 1 < argc) {
      central = argv[++i];
    } else if (arg == L"-im") {
      installerMode = true;
    } else if (arg == L"-control" && i + 1 < argc) {
      controlPath = argv[++i];
    } else if (arg == L"-channel" && i + 1 < argc) {
      channelOverride = Narrow(argv[++i]);
    }
  }
  while (!central.empty() && (central.back() == L'\\' || central.back() == L'/')) {
    central.pop_back();
  }
  std::wstring dataFolder = ParentFolder(central);
  if (dataFolder.empty()) {
    dataFolder = Join(Join(KnownFolder(installerMode ? FOLDERID_ProgramData
                                                     : FOLDERID_LocalAppData),
                           L"Veridane"),
                      L"ZELSDK");
  }
  if (controlPath.empty()) controlPath = Join(dataFolder, L"cs_control.json");

  LineLog log(Join(dataFolder, L"cs_service.log"));
  LineLog record(Join(dataFolder, L"cs_received.jsonl"));
  std::string controlText;
  json control = ReadWholeFile(controlPath, controlText)
                     ? json::parse(controlText, nullptr, false)
                     : json::object();
  ServiceSettings settings = ServiceSettings::FromJson(control);
  if (!channelOverride.empty()) settings.channel = channelOverride;
  log.Append("started pid " + std::to_string(GetCurrentProcessId()) + " -f " + Narrow(central) +
             (installerMode ? " -im" : ""));
  log.Append("command line: " + Narrow(GetCommandLineW()));
  if (!IsChannelName(settings.channel)) {
    log.Append("channel name refused: " + settings.channel);
    settings.noPipe = true;
  }

  std::wstring stopName = L"Local\\ZELClientServiceStop_" + std::to_wstring(GetCurrentProcessId());
  zel::ScopedKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
  if (!stop) return 2;

  ServiceBehaviour behaviour(settings, dataFolder, record, log);
  PipeServer server(behaviour, log, stop.Get());
  if (!settings.noPipe) {
    std::string sid = ProcessUserSidString();
    std::string name = "\\\\.\\pipe\\tolv_" + settings.channel + (sid.empty() ? "" : "_" + sid);
    if (!server.Start(name)) log.Append("serving without a pipe");
  }
  WriteStatus(dataFolder, "Running");

  DWORD lifetime = settings.lifetimeMs > 0 ? static_cast<DWORD>(settings.lifetimeMs) : INFINITE;
  if (WaitForSingleObject(stop.Get(), lifetime) != WAIT_OBJECT_0) {
    log.Append("lifetime over");
  }
  WriteStatus(dataFolder, "Closing");
  SetEvent(stop.Get());
  server.Join();
  log.Append("stopped");
  return 0;
}
