#pragma once

// Files a test puts into the loaded library's data folder before it loads, and the library's
// log file there.
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/dll/CoreLibrary.h"
#include "tests/support/FileTestHelpers.h"

namespace zel::test {

// A known folder as the platform gives it to every process (not redirected by ProfileScope).
inline std::wstring PlatformKnownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) path = raw;
  CoTaskMemFree(raw);
  return path;
}

// relative is below the data folder; its folders are made.
inline void WriteDataFile(const ProfileScope& profile, const std::wstring& relative,
                          const std::string& text) {
  std::filesystem::path path = profile.DataFolder() + L"\\" + relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The consent files the client service writes: who the user is and that user's consent.
inline void WriteConsent(const ProfileScope& profile, const nlohmann::json& preferences) {
  WriteDataFile(profile, L"ui.json", nlohmann::json({{"user_id", "tester"}}).dump());
  WriteDataFile(profile, L"UserConsent\\tester.json",
                nlohmann::json({{"preferences", preferences}, {"userActionRequired", false}}).dump());
}

// One consent entry of the consent file.
inline nlohmann::json Entry(const char* id, const nlohmann::json& optIn) {
  return {{"consentId", id}, {"optIn", optIn}};
}

// The global configuration the library reads at start-up.
inline void WriteGlobalConfig(const ProfileScope& profile, const nlohmann::json& values) {
  WriteDataFile(profile, L"ZelSDKGlobal.config", values.dump());
}

// The log file of a library that has not seen "Initialize" yet.
inline std::string LogText(const ProfileScope& profile) {
  return ReadRaw(profile.DataFolder() + L"\\Log\\ZelSDK.log");
}

inline bool LogHas(const ProfileScope& profile, const std::string& text) {
  return LogText(profile).find(text) != std::string::npos;
}

// A pointer as the hexadecimal text (no prefix) that messages carry addresses in.
inline std::string HexAddress(const void* pointer) {
  char text[32] = {};
  snprintf(text, sizeof text, "%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

}  // namespace zel::test
