#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Logger.h"
#include "foundation/Singleton.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FilePath.h"
#include "policy/ConfigurationManager.h"
#include "policy/FacetFilterManager.h"
#include "policy/FilterHooks.h"
#include "policy/FilterManager.h"
#include "policy/Product.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel::test {

// The product every filter test uses, and its members as an event carries them.
constexpr const char* kProductMembers =
    R"({"product_line_name": "Studio", "product_release_id": "2024", "product_master_id": "M1",
        "product_build_id": "B7"})";
constexpr const char* kProductKey = "Studio&2024&M1&B7";

// A white list with the given "filtering" text that never expires.
inline std::string Whitelist(const std::string& filtering, const char* collection = "col-1",
                             const char* dashboard = "dash-1") {
  return std::string(R"({"version": 1, "expiration": -1, "experiment_dashboard_id": ")") +
         dashboard + R"(", "experiment_collection_id": ")" + collection +
         R"(", "filtering": )" + filtering + "}";
}

// Each test: its own data folder, a fake clock, an empty configuration and no filter
// singletons or hooks left from another test.
class FilterFixture : public ::testing::Test {
 protected:
  FilterFixture()
      : data_(temp_.path()),
        seeds_(&ConfigurationManager::SetSeedFoldersForTesting,
               {FilePath(temp_.Join(L"noseed")), FilePath(temp_.Join(L"noseed"))}),
        hooks_(&SetFilterHooks, FilterHooks()) {
    ReleaseAll();
    Product product(&productJson_);
    productFolder_ = product.GetProductFolder();
    CreateDirectories(productFolder_);
  }
  ~FilterFixture() override { ReleaseAll(); }

  static void ReleaseAll() {
    FilterManager::GetInstance(kSingletonRelease);
    FacetFilterManager::GetInstance(kSingletonRelease);
    ConfigurationManager::GetInstance(kSingletonRelease);
  }

  // An event of the product with the members of extra (a JSON object text).
  JsonValue Event(const std::string& extra = "{}") {
    JsonValue event = ParseJson(kProductMembers);
    event.Merge(ParseJson(extra), true);
    return event;
  }

  FilePath InProduct(const std::wstring& name) {
    return AppendPath(productFolder_, FilePath(name));
  }
  void WriteFile(const FilePath& path, const std::string& text) {
    CreateDirectories(GetParentPath(path));
    ASSERT_TRUE(WriteStringToFile(path, text, nullptr, nullptr)) << path.ToUtf8();
  }
  // "whitelist.json" of the product, last written the given seconds before the fake now.
  void WriteWhitelistFile(const std::string& text, i64 ageSeconds = 0) {
    FilePath path = InProduct(L"whitelist.json");
    WriteFile(path, text);
    Touch(path, ageSeconds);
  }
  void Touch(const FilePath& path, i64 ageSeconds = 0) {
    ASSERT_TRUE(SetFileModifiedTime(path, NowSeconds() - ageSeconds));
  }
  i64 NowSeconds() const { return clock_.UtcNowNs() / 1000000000LL; }
  i64 NowMs() const { return clock_.UtcNowNs() / 1000000LL; }
  void AdvanceSeconds(i64 seconds) { clock_.Advance(static_cast<u64>(seconds) * 1000); }

  TempDir temp_;
  DataFolderScope data_;
  ScopedSeam<ConfigurationManager::SeedFolders> seeds_;
  // No hook from an earlier test; a test sets its own with SetFilterHooks.
  ScopedSeam<FilterHooks> hooks_;
  mutable FakeClock clock_;
  JsonValue productJson_ = ParseJson(kProductMembers);
  FilePath productFolder_;
};

}  // namespace zel::test
