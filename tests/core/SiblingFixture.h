#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/siblings/LibraryMessageSender.h"
#include "core/siblings/LibraryPathConfig.h"
#include "core/siblings/MessageSenderRegistry.h"
#include "platform/DataDirectory.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"
#include "tests/tools/SiblingStandIn.h"

namespace zel::test {

// Paths of files whose signature the installed check accepts; empty: every file.
inline std::vector<std::wstring>& TrustedFiles() {
  static std::vector<std::wstring> files;
  return files;
}

inline bool TrustListedFiles(const FilePath& path) {
  if (TrustedFiles().empty()) return true;
  for (const std::wstring& file : TrustedFiles()) {
    if (FilePath(file) == path) return true;
  }
  return false;
}

// A test's own SDK folders (data folder, common program files) under a temporary folder, the
// library-path configuration pointed at the data folder as start-up does, and a signature check
// that trusts what TrustedFiles() lists (everything while it is empty). The registry lets its
// siblings go at the end.
class SiblingTest : public ::testing::Test {
 protected:
  SiblingTest() : folders_(temp_.Join(L"sdk")) {
    std::filesystem::create_directories(DataFolder());
    TrustedFiles().clear();
  }
  void SetUp() override { SetConfigDirectory(FilePath(DataFolder())); }
  void TearDown() override {
    MessageSenderRegistry::Instance().Teardown(false);
    TrustedFiles().clear();
  }

  std::wstring DataFolder() const { return GetDataDirectory(nullptr).Value(); }
  std::wstring Folder(const std::wstring& name) const { return temp_.Join(name); }

  // "slp.json" in the data folder: the host's folder mapped to zel (absolute or relative).
  void WriteSlp(const std::wstring& zel) const {
    nlohmann::json slp = {{"ProductLibraryPath",
                           {{FilePath(ExeDirectory()).ToUtf8(), {{"ZEL", FilePath(zel).ToUtf8()}}}}}};
    std::ofstream(std::filesystem::path(DataFolder() + L"\\slp.json")) << slp.dump();
  }

  // Installs a stand-in in a folder of its own and points "slp.json" at it.
  std::wstring InstallConfigured(const std::wstring& variant, const std::wstring& name,
                                 const nlohmann::json& control = nlohmann::json::object()) {
    std::wstring folder = Folder(L"lib");
    InstallSibling(variant, folder, name, control);
    WriteSlp(folder);
    return folder;
  }

  static bool IsModuleLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

  TempDir temp_;
  DataFolderScope folders_;
  ScopedSeam<SiblingSignatureApi> trust_{&SetSiblingSignatureApiForTesting, {&TrustListedFiles}};
};

// The calls of one kind from a stand-in's call log.
inline nlohmann::json CallsNamed(const nlohmann::json& calls, const std::string& call) {
  nlohmann::json found = nlohmann::json::array();
  for (const nlohmann::json& entry : calls) {
    if (entry.value("call", "") == call) found.push_back(entry);
  }
  return found;
}

}  // namespace zel::test
