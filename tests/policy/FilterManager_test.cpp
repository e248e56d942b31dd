/*
 * Runs the FilterManager singleton against real files: it filters events by a white list, counts
 * the drops of each session, answers collection requests and follows testing flags supplied by a
 * hook. The pending counts and the loaded lists outlive a single call, so the steps inside a test
 * build on one another, while the fixture releases the singletons before and after each test.
 * TestingFolderTest adds the hook and its flags, which can point the filter at another rule folder
 * or keep a stale list in use.
 */
#include "policy/FilterManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileOperations.h"
#include "policy/FacetFilterData.h"
#include "tests/policy/FilterFixture.h"
#include "tests/support/FileTestHelpers.h"

namespace zel {
namespace {

using test::ParseJson;
using test::Whitelist;

// Lets "Alpha" through and stops "beta", while any feature_id passes. Attributes of other facets
// have no rule here and so cannot make an event pass.
constexpr const char* kFeatureRule =
    R"({"feature": [{"output": {"feature_name": "A.*", "feature_id": ".*"}}]})";

class FilterManagerTest : public test::FilterFixture {
 protected:
  // The base constructor has already set productFolder_ and created it, which InProduct relies on.
  // Tests that need another list replace or delete this one.
  FilterManagerTest() { WriteWhitelistFile(Whitelist(kFeatureRule)); }

  FilterManager& Manager() { return *FilterManager::GetInstance(); }
  // An event of session S that passes (name Alpha) or is dropped (name beta).
  JsonValue SessionEvent(bool passes, const char* session = "S") {
    return Event(std::string(R"({"facets": ["feature"], "feature_name": ")") +
                 (passes ? "Alpha" : "beta") + R"(", "session_id": ")" + session + "\"}");
  }
  // The "_pfc" that the filtered event carries (-1 when none, -2 when dropped).
  i64 FilterPfc(bool passes, const char* session = "S") {
    JsonValue out;
    Manager().Filter(SessionEvent(passes, session), out, 0);
    // Must come before the member test, since a dropped event has no members to look at. A real
    // count is at least 1, so neither marker can be mistaken for one.
    if (out.IsNull()) return -2;
    return out.HasMember("_pfc") ? out.GetMember("_pfc").AsInt64() : -1;
  }
};

TEST_F(FilterManagerTest, DroppedEventsAreCountedIntoTheNextThatPasses) {
  EXPECT_EQ(FilterPfc(true), -1);  // no earlier drop
  EXPECT_EQ(FilterPfc(false), -2);
  EXPECT_EQ(FilterPfc(false), -2);
  EXPECT_EQ(FilterPfc(false), -2);
  EXPECT_EQ(Manager().GetPendingCount("S"), 3u);
  // The three drops above are handed over in one go, and the same call clears the counter, so the
  // next event that passes carries no "_pfc".
  EXPECT_EQ(FilterPfc(true), 3);
  EXPECT_EQ(Manager().GetPendingCount("S"), 0u);
  EXPECT_EQ(FilterPfc(true), -1);
}

TEST_F(FilterManagerTest, CountersArePerSessionAndNeedOne) {
  FilterPfc(false, "S1");
  FilterPfc(false, "S2");
  FilterPfc(false, "S2");
  // An empty session id, and further down no id at all, give the drop nothing to be counted under;
  // the check of "" would reveal either.
  FilterPfc(false, "");
  JsonValue noSession = Event(R"({"facets": ["feature"], "feature_name": "beta"})");
  JsonValue out;
  Manager().Filter(noSession, out, 0);
  EXPECT_EQ(Manager().GetPendingCount(""), 0u);
  // Taking the two drops of S2 first shows that handing over one session's count leaves the single
  // drop of S1 in place.
  EXPECT_EQ(FilterPfc(true, "S2"), 2);
  EXPECT_EQ(FilterPfc(true, "S1"), 1);
}

TEST_F(FilterManagerTest, UpdateFilterCountersTable) {
  FilterPfc(false);
  FilterPfc(false);
  // An out that already has "_pfc" is left alone and the counter stays.
  JsonValue event = ParseJson(R"({"session_id": "S", "_pfc": 9})");
  // The same object serves as event and out, so the session id is read from, and the count would
  // be written to, one value.
  Manager().UpdateFilterCounters(event, event);
  EXPECT_EQ(event.GetMember("_pfc").AsInt(), 9);
  EXPECT_EQ(Manager().GetPendingCount("S"), 2u);
  // An event of another kind (as the event manager passes it, event and out alike) takes the
  // pending count.
  JsonValue other = ParseJson(R"({"session_id": "S", "type": "heartbeat"})");
  Manager().UpdateFilterCounters(other, other);
  EXPECT_EQ(other.GetMember("_pfc").AsInt(), 2);
  // other now carries "_pfc" from the call before, so it is left at 2 and not overwritten from the
  // cleared counter.
  Manager().UpdateFilterCounters(other, other);
  EXPECT_EQ(other.GetMember("_pfc").AsInt(), 2);
  // A dropped (empty) out counts.
  JsonValue empty;
  // The session id comes from the event and the verdict from the empty out. The earlier 2 were
  // handed over, so counting starts again at 1.
  Manager().UpdateFilterCounters(other, empty);
  EXPECT_EQ(Manager().GetPendingCount("S"), 1u);
  // A numeric session id is no text: not counted.
  JsonValue numeric = ParseJson(R"({"session_id": 5})");
  // Text is required: the number 5 is not turned into a session named "5".
  Manager().UpdateFilterCounters(numeric, empty);
  EXPECT_EQ(Manager().GetPendingCount("5"), 0u);
}

TEST_F(FilterManagerTest, VerdictOnlyFilteringCountsNothing) {
  JsonValue out;
  // Filtering the same beta event with 0 as the last argument would leave a count of 1; with 4 it
  // must leave none.
  Manager().Filter(SessionEvent(false), out, 4);
  EXPECT_EQ(Manager().GetPendingCount("S"), 0u);
}

TEST_F(FilterManagerTest, ReadinessAndRemoval) {
  JsonValue event = SessionEvent(true);
  EXPECT_TRUE(Manager().IsReady(event));
  EXPECT_FALSE(event.HasMember("_checkFilterStatus"));
  // IsReady above made the manager load the product's data, so there is something to remove. The
  // second call finds nothing, the same answer as for an unknown key.
  EXPECT_TRUE(Manager().RemoveProduct(test::kProductKey));
  EXPECT_FALSE(Manager().RemoveProduct(test::kProductKey));
  EXPECT_FALSE(Manager().RemoveProduct("no&such&product&here"));
}

TEST_F(FilterManagerTest, RemoveProductWithoutFilterDataIsFalse) {
  EXPECT_FALSE(Manager().RemoveProduct(test::kProductKey));
  // Removing must not create the facet manager merely to find it empty; kSingletonGetOnly looks
  // without creating.
  EXPECT_EQ(FacetFilterManager::GetInstance(kSingletonGetOnly), nullptr);
}

// One attribute that survives is enough: product_name has no rule and fails alone, but the
// feature_id beside it matches ".*". Names with no facet in front of an underscore, such as "name"
// or "_internal", leave nothing to test, which is a different answer from being filtered out.
TEST_F(FilterManagerTest, IsCollectionEnabledTable) {
  struct Case {
    const char* moreData;
    int expected;
  } cases[] = {
      {R"({"feature_name": "Alpha"})", FilterManager::kCollected},
      {R"({"feature_name": "beta"})", FilterManager::kFilteredOut},
      {R"({"product_name": "P", "feature_id": "x"})", FilterManager::kCollected},
      {R"({"product_name": "P"})", FilterManager::kFilteredOut},
      {R"({"_internal": 1, "name": "x", "": 2, "_": 3})", FilterManager::kNothingToTest},
      {R"({})", FilterManager::kNothingToTest},
  };
  for (const Case& c : cases) {
    JsonValue request = Event(std::string(R"({"session_id": "S", "_moreData": )") + c.moreData + "}");
    EXPECT_EQ(Manager().IsCollectionEnabled(request), c.expected) << c.moreData;
  }
  // A request without "_moreData" gets the same answer as one where it is empty.
  JsonValue request = Event(R"({"session_id": "S"})");
  EXPECT_EQ(Manager().IsCollectionEnabled(request), FilterManager::kNothingToTest);
  EXPECT_EQ(Manager().GetPendingCount("S"), 0u);  // never counted
}

TEST_F(FilterManagerTest, MoreDataBecomesFacetsAndMembers) {
  JsonValue request = ParseJson(R"({"facets": ["feature"], "_moreData": {"product_name": "P",
      "feature_id": "f", "feature_a.b": 1, "name": "n", "_hidden": 2, "x__y_z": 3}})");
  ASSERT_TRUE(FilterManager::BuildFacetsFromMoreData(request));
  // The facet is the text before the first underscore, so "x__y_z" yields "x". "feature" was
  // already listed and is not repeated, and names without such a prefix add nothing.
  EXPECT_EQ(request.GetMember("facets"), ParseJson(R"(["feature", "product", "x"])"));
  EXPECT_EQ(request.GetMember("product_name").AsString(), "P");
  EXPECT_EQ(request.GetMember("feature_id").AsString(), "f");
  // A dot in the name opens a nested object: "feature_a.b" becomes member b of feature_a.
  EXPECT_EQ(request.GetMember("feature_a").GetMember("b").AsInt(), 1);
  EXPECT_EQ(request.GetMember("x__y_z").AsInt(), 3);
  EXPECT_FALSE(request.HasMember("name"));
  EXPECT_FALSE(request.HasMember("_hidden"));
}

TEST_F(FilterManagerTest, NoWhitelistAnswers9WhileEventsGoUnfiltered) {
  ASSERT_TRUE(DeleteFileForced(InProduct(L"whitelist.json")));
  JsonValue request = Event(R"({"_moreData": {"feature_name": "Alpha"}})");
  // Alpha would be collected under kFeatureRule, so this answer comes from the missing list and
  // not from a rule.
  EXPECT_EQ(Manager().IsCollectionEnabled(request), FilterManager::kFilteredOut);
  JsonValue event = SessionEvent(true);
  EXPECT_FALSE(Manager().IsReady(event));
}

TEST_F(FilterManagerTest, UpdateEntitlementWithoutDataAnswers8) {
  EXPECT_EQ(Manager().UpdateEntitlement(ParseJson(test::kProductMembers)),
            FilterManager::kEntitlementNotLoaded);
  // A null value, from which no product can be taken, gets the same answer as a product without
  // data.
  EXPECT_EQ(Manager().UpdateEntitlement(JsonValue()), FilterManager::kEntitlementNotLoaded);
}

TEST_F(FilterManagerTest, ParallelSessionsKeepTheirOwnCounts) {
  constexpr int kThreads = 4;
  constexpr int kDrops = 50;
  std::vector<std::thread> threads;
  // Worker threads only raise this counter, and the comparison happens once after they have ended,
  // hence the atomic.
  std::atomic<int> right{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the other locals
    // are shared by reference.
    threads.emplace_back([&, t] {
      std::string session = "S" + std::to_string(t);
      for (int i = 0; i < kDrops; ++i) FilterPfc(false, session.c_str());
      // Each session is used by one thread, so exactly 50 shows that no drop was lost and none
      // slipped into another session.
      if (FilterPfc(true, session.c_str()) == kDrops) ++right;
    });
  }
  // The lambdas refer to locals of this test, so all threads must have ended before right is read
  // and the test returns.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right.load(), kThreads);
}

// Testing flags come from the hook alone, and only folders inside product folders count.
class TestingFolderTest : public FilterManagerTest {
 protected:
  // The hook is set to a static function that gets only the product key and cannot reach the
  // fixture, so the flags live in a static value shared by the tests of this class.
  static JsonValue& Flags() {
    static JsonValue flags;
    return flags;
  }
  // Other products get a null value, that is, no flags.
  static JsonValue FlagsFor(const std::string& key) {
    return key == test::kProductKey ? Flags() : JsonValue();
  }
  void SetFlags(const std::string& json) {
    Flags() = ParseJson(json);
    FilterHooks hooks;
    hooks.getTestingFlags = &FlagsFor;
    SetFilterHooks(hooks);
  }
  // Doubles the backslashes so that a Windows path can be put inside JSON text: C:\a becomes
  // C:\\a. Nothing else is escaped.
  std::string Escaped(const FilePath& path) {
    std::string text = path.ToUtf8();
    std::string escaped;
    for (char c : text) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }
  // Whether the feature attribute "feature_t" passes: only the testing list allows it.
  bool TestingRulesApply() {
    JsonValue out;
    Manager().Filter(Event(R"({"facets": ["feature"], "feature_t": 1})"), out, 0);
    return !out.IsNull();
  }
  void WriteTestingList(const FilePath& folder) {
    WriteFile(AppendPath(folder, FilePath(L"testing.json")),
              Whitelist(R"({"feature": [{"output": {"feature_t": ".*"}}]})", "col-t"));
  }
  // The static flags would outlive the test and reach the next one.
  ~TestingFolderTest() override { Flags().Reset(); }
};

TEST_F(TestingFolderTest, FolderInsideTheProductFolderIsLoaded) {
  FilePath folder = InProduct(L"testing");
  WriteTestingList(folder);
  ASSERT_TRUE(DeleteFileForced(InProduct(L"whitelist.json")));  // would be stale
  SetFlags(R"({"Testing_WhitelistFolder": ")" + Escaped(folder) + "\"}");
  EXPECT_TRUE(TestingRulesApply());
  EXPECT_EQ(FacetFilterManager::GetInstance()->GetFacetFilterData(Event())->GetFolder(), folder);
}

TEST_F(TestingFolderTest, FolderOutsideTheProductFolderIsRefused) {
  // The refused places are one beside the data folder, a level above the product folder, one under
  // "JSON", the folder of a different build, and a path that begins with the product folder but
  // climbs out through "..". The last one would get past a plain comparison of the beginning.
  for (FilePath folder :
       {FilePath(temp_.Join(L"elsewhere")), GetDataDirectory("Studio"),
        GetDataDirectory("JSON\\a\\b\\c"), GetDataDirectory("Studio\\2024\\M1\\B8"),
        AppendPath(productFolder_, FilePath(L"..\\..\\..\\..\\..\\x"))}) {
    SCOPED_TRACE(folder.ToUtf8());
    // Fresh singletons for each folder; otherwise data from the previous round could answer.
    ReleaseAll();
    WriteTestingList(folder);
    SetFlags(R"({"Testing_WhitelistFolder": ")" + Escaped(folder) + "\"}");
    test::LogCapture log;
    EXPECT_FALSE(TestingRulesApply());
    EXPECT_TRUE(log.Has("testing whitelist folder outside the product folder ignored"));
    // Its files were neither read nor moved.
    EXPECT_TRUE(test::Exists(AppendPath(folder, FilePath(L"testing.json")).Value()));
    EXPECT_FALSE(log.Has("testing.json")) << log.Text();
  }
}

TEST_F(TestingFolderTest, FlagsInTheEventItselfAreIgnored) {
  FilePath folder = InProduct(L"testing");
  WriteTestingList(folder);
  JsonValue event = Event(std::string(R"({"facets": ["feature"], "feature_t": 1,
      "_testingFlags": {"Testing_WhitelistFolder": ")") + Escaped(folder) +
                          R"(", "Testing_EnableWhitelistDownload": false}})");
  JsonValue out;
  Manager().Filter(event, out, 0);
  EXPECT_TRUE(out.IsNull());
  WriteWhitelistFile(Whitelist(kFeatureRule), 48 * 3600);  // stale
  // Drops the data loaded while the list was fresh, so readiness is judged from the 48-hour-old
  // file. If the flag inside the event counted, that stale list would be ready.
  FacetFilterManager::GetInstance()->RemoveProduct(test::kProductKey);
  EXPECT_FALSE(Manager().IsReady(event));
}

TEST_F(TestingFolderTest, DownloadChecksOffKeepsAStaleListReady) {
  WriteWhitelistFile(Whitelist(kFeatureRule), 48 * 3600);
  JsonValue event = SessionEvent(true);
  EXPECT_FALSE(Manager().IsReady(event));
  FacetFilterManager::GetInstance()->RemoveProduct(test::kProductKey);
  SetFlags(R"({"Testing_EnableWhitelistDownload": false})");
  // The list is as old as when it was refused above; only the flag has changed. The question is
  // put twice so that the answer also holds once the data is loaded.
  EXPECT_TRUE(Manager().IsReady(event));
  EXPECT_TRUE(Manager().IsReady(event));
}

TEST_F(TestingFolderTest, ChangedTestingFolderLoadsAgain) {
  FilePath first = InProduct(L"t1");
  FilePath second = InProduct(L"t2");
  WriteTestingList(first);
  WriteFile(AppendPath(second, FilePath(L"other.json")), Whitelist(kFeatureRule, "col-2"));
  SetFlags(R"({"Testing_WhitelistFolder": ")" + Escaped(first) + "\"}");
  EXPECT_TRUE(TestingRulesApply());
  // Only the flag changes, with no RemoveProduct. The second folder has no rule for feature_t, so
  // the drop below shows that the first folder's rules are gone and were not added to.
  SetFlags(R"({"Testing_WhitelistFolder": ")" + Escaped(second) + "\"}");
  EXPECT_FALSE(TestingRulesApply());
  EXPECT_EQ(FacetFilterManager::GetInstance()->GetFacetFilterData(Event())->GetFolder(), second);
}

}  // namespace
}  // namespace zel
