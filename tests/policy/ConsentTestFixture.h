#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Logger.h"
#include "foundation/TextConversion.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"
#include "policy/ConfigurationManager.h"
#include "policy/ConsentFiles.h"
#include "policy/UserConsentCacheManager.h"
#include "policy/UserConsentSDKCore.h"
#include "tests/policy/ConsentTaskRecorder.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempEnvironment.h"

namespace zel::test {

// The stand-in UI library of a variant, from the test exe's folder.
inline std::string StandInUiLibrary(const std::wstring& variant) {
  return WStringToUtf8(ExeDirectory() + L"\\StandIn_" + variant + L".dll");
}

// Each consent test gets its own data folder, its own temporary folder, empty configuration
// seed folders, a fake clock, a task recorder in place of the queue, and fresh consent and
// configuration managers. The UI library is the good stand-in unless a test picks another.
class ConsentTest : public ::testing::Test {
 protected:
  ConsentTest()
      : data_(temp_.path()), tempFolder_(temp_.Join(L"tmp")), seeds_(temp_.Join(L"seeds")) {
    std::error_code ec;
    std::filesystem::create_directories(tempFolder_, ec);
    std::filesystem::create_directories(seeds_, ec);
    tempEnvironment_ = std::make_unique<TempEnvironment>(tempFolder_);
    ConfigurationManager::SetSeedFoldersForTesting({FilePath(seeds_), FilePath(seeds_)});
    ReleaseManagers();
  }
  ~ConsentTest() override {
    ReleaseManagers();
    ConfigurationManager::SetSeedFoldersForTesting({});
    tempEnvironment_.reset();
  }

  static void ReleaseManagers() {
    UserConsentSDKCore::GetInstance(kSingletonRelease);
    ConfigurationManager::GetInstance(kSingletonRelease);
  }

  UserConsentSDKCore& Consent() { return *UserConsentSDKCore::GetInstance(); }
  ConfigurationManager& Config() { return *ConfigurationManager::GetInstance(); }

  // Files get increasing last-write times, so each write is a change however fast it comes.
  void WriteFile(const FilePath& path, const std::string& text) {
    ASSERT_TRUE(WriteStringToFile(path, text, nullptr, nullptr)) << path.ToUtf8();
    ASSERT_TRUE(SetFileModifiedTime(path, ++fileTime_)) << path.ToUtf8();
  }
  void WriteUserInfo(const std::string& userId) {
    JsonValue info;
    info["user_id"] = userId;
    WriteFile(GetUserInfoFilePath(), info.ToText().ToString());
  }
  // The consent document of a user from its "preferences" text.
  void WriteConsent(const std::string& userId, const std::string& preferences,
                    bool userActionRequired = false) {
    WriteFile(GetUserConsentFilePath(userId),
              std::string("{\"preferences\": ") + preferences +
                  ", \"userActionRequired\": " + (userActionRequired ? "true" : "false") + "}");
  }
  void WriteUserAndConsent(const std::string& preferences, bool userActionRequired = false) {
    WriteUserInfo("user1");
    WriteConsent("user1", preferences, userActionRequired);
  }
  void RemoveUserInfo() {
    if (PathExists(GetUserInfoFilePath())) {
      ASSERT_TRUE(DeleteFileForced(GetUserInfoFilePath()));
    }
  }
  std::wstring TempFolderPath() const { return tempFolder_; }

  TempDir temp_;
  DataFolderScope data_;
  std::wstring tempFolder_;
  std::wstring seeds_;
  std::unique_ptr<TempEnvironment> tempEnvironment_;
  FakeClock clock_;
  ConsentTaskRecorder tasks_;
  ScopedSeam<std::string> uiLibrary_{&UserConsentCacheManager::SetUiLibraryPathForTesting,
                                     StandInUiLibrary(L"ZelSDKUI")};
  i64 fileTime_ = 1700000000;
};

}  // namespace zel::test
