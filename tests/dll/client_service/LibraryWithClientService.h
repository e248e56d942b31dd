#pragma once

// The library in a folder of its own with the stand-in client service beside it, the copy the
// library starts; and the stand-ins it started, stopped when the test ends.
#include <windows.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/ScopedHandle.h"
#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/support/TempDir.h"
#include "tests/tools/StandInProcess.h"

namespace zel::test {

class LibraryWithClientService {
 public:
  // control: the stand-in's control file, written into the profile's SDK data folder (the
  // parent of the central folder the library gives the stand-in).
  LibraryWithClientService(const ProfileScope& profile, nlohmann::json control)
      : data_(profile.DataFolder()) {
    std::error_code ec;
    std::filesystem::copy_file(BuiltLibraryPath(), folder_.Join(L"ZelSDKCore.dll"), ec);
    std::filesystem::copy_file(StandInServicePath(), folder_.Join(L"ZELClientService.exe"), ec);
    std::filesystem::create_directories(data_, ec);
    if (!control.contains("lifetimeMs")) control["lifetimeMs"] = 60000;
    std::ofstream(std::filesystem::path(data_ + L"\\cs_control.json")) << control.dump();
  }
  ~LibraryWithClientService() { StopStandIns(); }
  LibraryWithClientService(const LibraryWithClientService&) = delete;
  LibraryWithClientService& operator=(const LibraryWithClientService&) = delete;

  std::wstring LibraryPath() const { return folder_.Join(L"ZelSDKCore.dll"); }

  // Every stand-in started for this data folder, oldest first (they all log into it).
  std::vector<DWORD> StandInPids() const {
    std::vector<DWORD> pids;
    std::istringstream log(ReadText(data_ + L"\\cs_service.log"));
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("started pid ", 0) == 0) pids.push_back(std::stoul(line.substr(12)));
    }
    return pids;
  }

  // The event names of every frame the stand-ins recorded, with the prefix.
  std::multiset<std::string> RecordedNames(const std::string& prefix) const {
    std::multiset<std::string> names;
    std::istringstream lines(ReadText(data_ + L"\\cs_received.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_object()) continue;
      nlohmann::json event = nlohmann::json::parse(record.value("payload", ""), nullptr, false);
      if (!event.is_object()) continue;
      const std::string name = event.value("event_name", std::string());
      if (name.rfind(prefix, 0) == 0) names.insert(name);
    }
    return names;
  }

  // The stand-in of this fixture that still runs under pid, or an empty owner. A pid of a
  // stand-in that has ended may already name another process (another test's, under the same
  // wineserver): only our own copy of the executable is ever stopped or killed.
  ScopedKernelHandle OpenStandIn(DWORD pid) const {
    ScopedKernelHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                    pid));
    if (!process) return process;
    wchar_t image[MAX_PATH * 4] = {};
    DWORD size = static_cast<DWORD>(std::size(image));
    if (!QueryFullProcessImageNameW(process.Get(), 0, image, &size) ||
        CompareStringOrdinal(image, static_cast<int>(size),
                             folder_.Join(L"ZELClientService.exe").c_str(), -1,
                             TRUE) != CSTR_EQUAL) {
      return ScopedKernelHandle();
    }
    return process;
  }

  void StopStandIns() const {
    for (DWORD pid : StandInPids()) {
      ScopedKernelHandle process = OpenStandIn(pid);
      if (!process) continue;
      const std::wstring name = L"Local\\ZELClientServiceStop_" + std::to_wstring(pid);
      ScopedKernelHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
      if (stop) SetEvent(stop.Get());
      if (WaitForSingleObject(process.Get(), 3000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 3000);
      }
    }
  }

 private:
  TempDir folder_;
  std::wstring data_;
};

// The event names of the profile's event files, with the prefix; fails the test for a file
// that is not at the path it names as its own.
inline std::multiset<std::string> EventFileNames(const ProfileScope& profile,
                                                 const std::string& prefix) {
  std::multiset<std::string> names;
  for (const EventFile& file : EventFiles(profile)) {
    const std::string name = file.event.value("event_name", std::string());
    if (name.rfind(prefix, 0) != 0) continue;
    names.insert(name);
    EXPECT_EQ(std::filesystem::path(file.event.value("_fileFullPath", std::string())), file.path)
        << name;
  }
  return names;
}

}  // namespace zel::test
