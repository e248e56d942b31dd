#pragma once

// What a host sees: ZelSDKCore.dll loaded with LoadLibraryW, its eight exports looked up by
// name, inside a profile of the test's own.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "ZelSDKCore.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/TempDir.h"

namespace zel::test {

// Redirects the current user's local and roaming application data of this process into a
// TempDir while it lives, so the loaded library keeps its SDK folder there: HKEY_CURRENT_USER
// is overridden (RegOverridePredefKey) by a key of the test's own holding the shell-folder
// values and a copy of what the platform itself reads from the user's hive. The library's
// code is untouched: it asks the platform for the known folders as it always does.
class ProfileScope {
 public:
  // The folders go under base, or under a TempDir of the scope's own.
  explicit ProfileScope(const std::wstring& base = std::wstring()) {
    const std::wstring root = base.empty() ? temp_.path() : base;
    local_ = root + L"\\Local";
    roaming_ = root + L"\\Roaming";
    std::error_code ec;
    std::filesystem::create_directories(local_, ec);
    std::filesystem::create_directories(roaming_, ec);
    static std::atomic<int> counter{0};
    keyPath_ = L"Software\\ZelSDKCoreTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter.fetch_add(1));
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    for (const wchar_t* sub : {L"Software\\Wine", L"Control Panel", L"Environment"}) CopyTree(sub);
    SetFolder(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
              REG_EXPAND_SZ);
    SetFolder(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", REG_SZ);
    active_ = RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
  }

  ~ProfileScope() {
    if (active_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath_.c_str());
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

  bool active() const { return active_; }
  // The key, under HKEY_CURRENT_USER, that stands in for the user's hive: another process can
  // override its own hive with it.
  const std::wstring& keyPath() const { return keyPath_; }
  const std::wstring& local() const { return local_; }
  std::wstring DataFolder() const { return local_ + L"\\Veridane\\ZELSDK"; }
  // A global configuration that turns every log level on; read when the library starts.
  void EnableAllLogLevels() const {
    std::filesystem::create_directories(DataFolder());
    std::ofstream(std::filesystem::path(DataFolder() + L"\\ZelSDKGlobal.config"))
        << R"({"LogLevel": 6})";
  }
  // The log file as long as no product moved it.
  std::string LogText() const { return ReadRaw(DataFolder() + L"\\Log\\ZelSDK.log"); }
  const TempDir& temp() const { return temp_; }

 private:
  void CopyTree(const wchar_t* sub) {
    HKEY source = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sub, 0, KEY_READ, &source) != ERROR_SUCCESS) return;
    HKEY target = nullptr;
    if (RegCreateKeyExW(key_, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) ==
        ERROR_SUCCESS) {
      RegCopyTreeW(source, nullptr, target);
      RegCloseKey(target);
    }
    RegCloseKey(source);
  }

  void SetFolder(const wchar_t* sub, DWORD type) {
    HKEY folders = nullptr;
    if (RegCreateKeyExW(key_, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr) !=
        ERROR_SUCCESS) {
      return;
    }
    auto set = [&](const wchar_t* name, const std::wstring& value) {
      RegSetValueExW(folders, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(L"Local AppData", local_);
    set(L"AppData", roaming_);
    RegCloseKey(folders);
  }

  TempDir temp_;
  std::wstring local_;
  std::wstring roaming_;
  std::wstring keyPath_;
  HKEY key_ = nullptr;
  bool active_ = false;
};

// The ids of the process's threads now.
inline std::set<DWORD> ProcessThreads() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

// The built DLL beside the test exe.
inline std::wstring BuiltLibraryPath() { return ExeDirectory() + L"\\ZelSDKCore.dll"; }

// ZelSDKCore.dll loaded from a path, with its eight exports. Finalizes and frees the library
// when it goes away (unless Unload did already).
class CoreLibrary {
 public:
  explicit CoreLibrary(const std::wstring& path = BuiltLibraryPath()) {
    module_ = LoadLibraryW(path.c_str());
    if (!module_) return;
    Initialize = Lookup<Initialize_ZelSDKCore_Fn>("Initialize_ZelSDKCore");
    Finalize = Lookup<Finalize_ZelSDKCore_Fn>("Finalize_ZelSDKCore");
    ProcessMessage = Lookup<ProcessMessage_ZelSDKCore_Fn>("ProcessMessage_ZelSDKCore");
    FreeMessage = Lookup<FreeMessage_ZelSDKCore_Fn>("FreeMessage_ZelSDKCore");
    TrackAPI = Lookup<TrackAPI_ZelSDKCore_Fn>("TrackAPI_ZelSDKCore");
    TrackMicroEvent = Lookup<TrackMicroEvent_ZelSDKCore_Fn>("TrackMicroEvent_ZelSDKCore");
    TrackEventDuration = Lookup<TrackEventDuration_ZelSDKCore_Fn>("TrackEventDuration_ZelSDKCore");
    AddMetricValue = Lookup<AddMetricValue_ZelSDKCore_Fn>("AddMetricValue_ZelSDKCore");
  }
  ~CoreLibrary() {
    if (module_) {
      if (Finalize) Finalize();
      FreeLibrary(module_);
    }
  }
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  // All eight names resolved.
  bool ok() const {
    return module_ && Initialize && Finalize && ProcessMessage && FreeMessage && TrackAPI &&
           TrackMicroEvent && TrackEventDuration && AddMetricValue;
  }
  HMODULE module() const { return module_; }

  // FreeLibrary without finalizing first; true when the call returned.
  bool Unload() {
    HMODULE module = module_;
    module_ = nullptr;
    return module && FreeLibrary(module);
  }

  // The reply as text ("<null>" for a null reply), the buffer given back.
  std::string SendText(const char* name, const char* data) {
    char* reply = ProcessMessage(name, data);
    if (!reply) return "<null>";
    std::string text(reply);
    FreeMessage(reply);
    return text;
  }
  // The reply parsed; null JSON for a null reply or text that does not parse.
  nlohmann::json Send(const char* name, const nlohmann::json& data) {
    std::string text = data.is_null() ? std::string() : data.dump();
    return Parse(SendText(name, data.is_null() ? nullptr : text.c_str()));
  }
  nlohmann::json SendRaw(const char* name, const char* data) { return Parse(SendText(name, data)); }
  static int Code(const nlohmann::json& reply) {
    return reply.is_object() && reply.contains("_returnCode") && reply["_returnCode"].is_number()
               ? reply["_returnCode"].get<int>()
               : -1;
  }

  Initialize_ZelSDKCore_Fn Initialize = nullptr;
  Finalize_ZelSDKCore_Fn Finalize = nullptr;
  ProcessMessage_ZelSDKCore_Fn ProcessMessage = nullptr;
  FreeMessage_ZelSDKCore_Fn FreeMessage = nullptr;
  TrackAPI_ZelSDKCore_Fn TrackAPI = nullptr;
  TrackMicroEvent_ZelSDKCore_Fn TrackMicroEvent = nullptr;
  TrackEventDuration_ZelSDKCore_Fn TrackEventDuration = nullptr;
  AddMetricValue_ZelSDKCore_Fn AddMetricValue = nullptr;

 private:
  template <typename F>
  F Lookup(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  static nlohmann::json Parse(const std::string& text) {
    if (text == "<null>") return nlohmann::json();
    return nlohmann::json::parse(text, nullptr, false);
  }

  HMODULE module_ = nullptr;
};

}  // namespace zel::test
