/*
 * Checks whether a pre-filter condition on entitlement_level is answered from the product's
 * ent.json, from the event, or not at all. Most tests write a white list with one conditional
 * rule, then ent.json with a chosen file time, and send events through the FilterManager
 * singleton, where a null output means a drop. The document is kept between calls, so a rewritten
 * file counts only after the fake clock has moved on or UpdateEntitlement was called. The last two
 * tests use FacetFilterEntitlementData directly.
 */
#include "policy/FacetFilterEntitlementData.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FileOperations.h"
#include "policy/FacetFilterData.h"
#include "tests/policy/FilterFixture.h"

namespace zel {
namespace {

using test::Whitelist;

// The verdict hangs on the condition alone: ".*" lets any feature value through when the condition
// holds or is skipped, and no second rule could pass the event when it fails.
constexpr const char* kEntitlementRule =
    R"({"pre_filter_condition": "entitlement_level == gold", "feature": ".*"})";

class EntitlementTest : public test::FilterFixture {
 protected:
  void UseWhitelist(const char* filtering) { WriteWhitelistFile(Whitelist(filtering)); }
  // A negative age stamps the file ahead of the fake now. Rewriting with -5 gives the new text a
  // different file time even though the clock has not moved since the first write.
  void WriteEntitlement(const std::string& text, i64 ageSeconds = 0) {
    WriteFile(InProduct(L"ent.json"), text);
    Touch(InProduct(L"ent.json"), ageSeconds);
  }
  // Whether an event of the product with these members passes the filter.
  bool Passes(const std::string& members = "{}") {
    JsonValue event = Event(R"({"facets": ["feature"], "feature_a": 1})");
    event.Merge(test::ParseJson(members), true);
    JsonValue out;
    FilterManager::GetInstance()->Filter(event, out, 0);
    return !out.IsNull();
  }
  int UpdateEntitlement() {
    return FilterManager::GetInstance()->UpdateEntitlement(test::ParseJson(test::kProductMembers));
  }
};

TEST_F(EntitlementTest, WithoutEntitlementFileTheRuleIsSkipped) {
  UseWhitelist(kEntitlementRule);
  test::LogCapture log;
  // Silver would fail the condition if it were evaluated, so passing shows that it was skipped.
  EXPECT_TRUE(Passes(R"({"entitlement_level": "silver"})"));
  EXPECT_TRUE(log.Has("EvalPreFilterCondition: Skipping pre filter as entitlement data is not "
                      "available"))
      << log.Text();
  EXPECT_TRUE(log.Has("pre_filter_condition loaded as - entitlement_level == gold")) << log.Text();
}

TEST_F(EntitlementTest, DocumentDecidesBeforeTheEvent) {
  UseWhitelist(kEntitlementRule);
  WriteEntitlement(R"({"entitlement_level": "gold"})");
  // The first filtering reads the file at once; its value wins over the event's.
  EXPECT_TRUE(Passes(R"({"entitlement_level": "silver"})"));
  WriteEntitlement(R"({"entitlement_level": "silver"})", -5);
  // Not re-read within the refresh interval.
  AdvanceSeconds(30);
  EXPECT_TRUE(Passes());
  // Adds up to 61 seconds since the first read. The silver document is now loaded, and it
  // overrules even an event that says gold.
  AdvanceSeconds(31);
  EXPECT_FALSE(Passes(R"({"entitlement_level": "gold"})"));
}

TEST_F(EntitlementTest, UpdateEntitlementReadsAtOnce) {
  UseWhitelist(kEntitlementRule);
  WriteEntitlement(R"({"entitlement_level": "gold"})");
  ASSERT_TRUE(Passes());
  WriteEntitlement(R"({"entitlement_level": "bronze"})", -5);
  // No time has passed since gold was read, so only this call, which does not wait for the refresh
  // interval, can bring in bronze.
  EXPECT_EQ(UpdateEntitlement(), FilterManager::kEntitlementLoaded);
  EXPECT_FALSE(Passes());
  // A deleted file: nothing to load, and the rule is skipped again at the next due refresh.
  ASSERT_TRUE(DeleteFileForced(InProduct(L"ent.json")));
  EXPECT_EQ(UpdateEntitlement(), FilterManager::kEntitlementNotLoaded);
  EXPECT_TRUE(Passes());
}

TEST_F(EntitlementTest, DeletedFileIsNoticedAtTheNextDueRefresh) {
  UseWhitelist(kEntitlementRule);
  WriteEntitlement(R"({"entitlement_level": "bronze"})");
  ASSERT_FALSE(Passes());
  ASSERT_TRUE(DeleteFileForced(InProduct(L"ent.json")));
  // The file is gone, but the bronze document read before still decides until a refresh is due.
  EXPECT_FALSE(Passes());
  // Exactly 60 seconds after the last check is enough for a refresh; it finds no file, and the
  // rule is skipped.
  AdvanceSeconds(60);
  EXPECT_TRUE(Passes());
}

TEST_F(EntitlementTest, RefreshIntervalComesFromTheConfiguration) {
  WriteFile(GetDataDirectory(ConfigurationManager::kGlobalFileName),
            R"({"filterEntRefreshIntervalSec": 5})");
  UseWhitelist(kEntitlementRule);
  WriteEntitlement(R"({"entitlement_level": "gold"})");
  ASSERT_TRUE(Passes());
  WriteEntitlement(R"({"entitlement_level": "bronze"})", -5);
  // Six seconds exceed the configured 5 but not the 60 that apply otherwise, so a drop proves the
  // setting is used.
  AdvanceSeconds(6);
  EXPECT_FALSE(Passes());
}

TEST_F(EntitlementTest, EmptyDocumentTakesOperandsFromTheEvent) {
  UseWhitelist(kEntitlementRule);
  for (const char* text : {"{}", "", "not json", "false"}) {
    SCOPED_TRACE(text);
    // Discards the data of the previous round. Otherwise the document read then would keep
    // answering, as the clock does not move between rounds.
    FacetFilterManager::GetInstance()->RemoveProduct(test::kProductKey);
    WriteEntitlement(text);
    // Unlike a missing file, a file without usable members does not skip the rule: gold and silver
    // in the event now lead to different verdicts.
    EXPECT_TRUE(Passes(R"({"entitlement_level": "gold"})"));
    EXPECT_FALSE(Passes(R"({"entitlement_level": "silver"})"));
  }
}

TEST_F(EntitlementTest, ConditionWithoutEntitlementsNeverReadsTheFile) {
  UseWhitelist(R"({"pre_filter_condition": "tier == gold", "feature": ".*"})");
  // The document says gold. If it were consulted, the silver event below would pass.
  WriteEntitlement(R"({"tier": "gold"})");
  EXPECT_FALSE(Passes(R"({"tier": "silver"})"));
  EXPECT_TRUE(Passes(R"({"tier": "gold"})"));
  test::LogCapture log;
  EXPECT_EQ(UpdateEntitlement(), FilterManager::kEntitlementNotLoaded);
  EXPECT_TRUE(log.Has("FacetFilterData::LoadEntitlementData: Ignored - No entitlement pre "
                      "condition found for Studio&2024&M1&B7"))
      << log.Text();
  EXPECT_TRUE(log.Has("FacetFilterManager::LoadEntitlementData for Studio&2024&M1&B7"));
}

TEST_F(EntitlementTest, UpdateEntitlementBeforeAnyFilteringAnswers8) {
  UseWhitelist(kEntitlementRule);
  WriteEntitlement(R"({"entitlement_level": "gold"})");
  EXPECT_EQ(UpdateEntitlement(), FilterManager::kEntitlementNotLoaded);
  // kSingletonGetOnly asks without creating, so null proves that the update did not bring the
  // manager into being, although a usable ent.json was there.
  EXPECT_EQ(FacetFilterManager::GetInstance(kSingletonGetOnly), nullptr);
}

TEST_F(EntitlementTest, LoadReadsTimesAndTruthiness) {
  Product product(&productJson_);
  FacetFilterEntitlementData data;
  EXPECT_FALSE(data.Load(product));
  EXPECT_TRUE(data.GetDocument().IsNull());
  EXPECT_EQ(data.GetFileTime(), 0u);
  // A load that finds no file still records the time of the check. That is why the refresh right
  // after the file appears does nothing until 60 seconds have gone by.
  EXPECT_EQ(data.GetLastCheck(), NowSeconds());
  WriteEntitlement(R"({"entitlement_level": "gold"})", 100);
  EXPECT_FALSE(data.Refresh(product));  // checked just now
  AdvanceSeconds(60);
  EXPECT_TRUE(data.Refresh(product));
  // The file was stamped 100 seconds before the clock of that moment, and the clock has since
  // moved 60 seconds.
  EXPECT_EQ(data.GetFileTime(), static_cast<u64>(NowSeconds() - 60 - 100));
  EXPECT_EQ(data.GetDocument().GetMember("entitlement_level").AsString(), "gold");
  AdvanceSeconds(60);
  // The check is due, but the file time is the same, so false means "nothing new" here and not a
  // failure.
  EXPECT_FALSE(data.Refresh(product));  // unchanged file
  EXPECT_EQ(FacetFilterEntitlementData::GetEntitlementFilePath(product),
            InProduct(L"ent.json"));
}

TEST_F(EntitlementTest, ProductWithoutAUsableFolderReadsNothing) {
  // A line name of ".." would lead up out of the data folder. Such a product gets an empty path,
  // and Load then reports false.
  JsonValue unsafe = test::ParseJson(
      R"({"product_line_name": "..", "product_release_id": "r", "product_master_id": "m",
          "product_build_id": "b"})");
  Product product(&unsafe);
  EXPECT_TRUE(FacetFilterEntitlementData::GetEntitlementFilePath(product).IsEmpty());
  FacetFilterEntitlementData data;
  EXPECT_FALSE(data.Load(product));
}

}  // namespace
}  // namespace zel
