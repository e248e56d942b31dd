#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/TempDir.h"

namespace zel::test {

// Copies the stand-in StandIn_<variant>.dll from the bin folder into folder as <name>.dll,
// with its control file beside it, and returns the copy's path (empty on failure).
inline std::wstring InstallSibling(const std::wstring& variant, const std::wstring& folder,
                                   const std::wstring& name,
                                   const nlohmann::json& control = nlohmann::json::object()) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::wstring target = folder + L"\\" + name + L".dll";
  std::wstring source = ExeDirectory() + L"\\StandIn_" + variant + L".dll";
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) return {};
  std::ofstream(std::filesystem::path(folder + L"\\" + name + L".control.json")) << control.dump();
  return target;
}

// The sibling's call log: one JSON object per call, in order.
inline nlohmann::json SiblingCalls(const std::wstring& folder, const std::wstring& name) {
  nlohmann::json calls = nlohmann::json::array();
  std::ifstream in(std::filesystem::path(folder + L"\\" + name + L".calls.jsonl"));
  std::string line;
  while (std::getline(in, line)) calls.push_back(nlohmann::json::parse(line, nullptr, false));
  return calls;
}

}  // namespace zel::test
