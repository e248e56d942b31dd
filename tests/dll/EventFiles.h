#pragma once

// What the loaded library left behind: its event files and its named threads.
#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/dll/CoreLibrary.h"

namespace zel::test {

// A product the library accepts.
inline nlohmann::json TestProduct(const std::string& line = "Demo") {
  return {{"product_line_name", line},
          {"product_release_id", "2026"},
          {"product_master_id", "{0d1f4a4e-6a8c-4a59-8a66-3a1b6b0f2c11}"},
          {"product_build_id", "1.0.0"}};
}

// One event file: where it is and what it holds.
struct EventFile {
  std::filesystem::path path;
  nlohmann::json event;
  std::string command() const { return event.value("_command", std::string()); }
};

// The ".json.user" files of the central event folder and its "Urgent" folder.
inline std::vector<EventFile> EventFiles(const ProfileScope& profile) {
  std::vector<EventFile> files;
  std::error_code ec;
  std::filesystem::path central = profile.DataFolder() + L"\\JSON";
  for (const auto& folder : {central, central / "Urgent"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::wstring name = entry.path().filename().wstring();
      if (name.size() < 10 || name.compare(name.size() - 10, 10, L".json.user") != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      nlohmann::json event = nlohmann::json::parse(text.str(), nullptr, false);
      // A file the worker is still writing is read again on the next look.
      if (event.is_discarded()) continue;
      files.push_back({entry.path(), std::move(event)});
    }
  }
  return files;
}

inline std::vector<EventFile> EventFilesOf(const ProfileScope& profile,
                                           const std::string& command) {
  std::vector<EventFile> found;
  for (EventFile& file : EventFiles(profile)) {
    if (file.command() == command) found.push_back(std::move(file));
  }
  return found;
}

template <typename Predicate>
bool WaitFor(Predicate predicate, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a thread of this process carries the name (as debuggers see it).
inline bool HasThreadNamed(const wchar_t* wanted) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto getDescription = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!getDescription) return false;
  bool found = false;
  for (DWORD id : ProcessThreads()) {
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!thread) continue;
    PWSTR name = nullptr;
    if (SUCCEEDED(getDescription(thread, &name)) && name) {
      found = found || std::wstring(name) == wanted;
      LocalFree(name);
    }
    CloseHandle(thread);
  }
  return found;
}

inline bool WorkerRuns() { return HasThreadNamed(L"ZELWorker"); }

}  // namespace zel::test
