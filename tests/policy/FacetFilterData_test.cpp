/*
 * Drives white-list loading at two levels. WhitelistLoadTest calls LoadWhitelistFolder on a local
 * FacetFilterData and checks the count, the state and the file names left on disk, while
 * WhitelistStateTest asks the FacetFilterManager singleton about readiness as the product's files
 * age, change or go missing. Both write into the fixture's temporary folders, and the expirations
 * and ages they use are reckoned from its fake clock. The singleton keeps its data between calls,
 * so in the state tests the order of writing, touching, advancing the clock and asking again is
 * itself what is tested.
 */
#include "policy/FacetFilterData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileOperations.h"
#include "tests/policy/FilterFixture.h"
#include "tests/support/FileTestHelpers.h"

namespace zel {
namespace {

using test::FilterFixture;
using test::ParseJson;
using test::Whitelist;

// Has a version, a non-empty filtering object and an expiration of -1, so the absent dashboard and
// collection ids are its only flaw and it must end as invalid, not as expired.
constexpr const char* kNoIds = R"({"version": 1, "expiration": -1, "filtering": {"f": ".*"}})";
constexpr const char* kFiltering = R"({"feature": [{"output": {"feature_name": ".*"}}]})";

class WhitelistLoadTest : public FilterFixture {
 protected:
  std::string ValidList(const char* collection = "col-1") { return Whitelist(kFiltering, collection); }
  // Takes milliseconds since the epoch, as NowMs() gives them, or -1 for a list that never
  // expires. Both ids and a rule are present, so the expiration alone decides what becomes of the
  // file.
  std::string ListExpiringAt(i64 expiration) {
    return R"({"version": 1, "expiration": )" + std::to_string(expiration) +
           R"(, "experiment_dashboard_id": "d", "experiment_collection_id": "c",
              "filtering": {"feature": ".*"}})";
  }
  std::vector<std::wstring> Files(const FilePath& folder) { return test::List(folder.Value()); }
};

// Every validation outcome, by where the file ends up and how many white lists stay loaded.
TEST_F(WhitelistLoadTest, ValidationTable) {
  // One second behind and one day (86400000 ms) ahead of the fake clock, which stands still while
  // the table runs.
  const i64 past = NowMs() - 1000;
  const i64 future = NowMs() + 86400000;
  struct Case {
    const char* name;
    std::string content;
    const wchar_t* finalName;  // the only file left in the folder
    int loaded;
    i32 state;
  } cases[] = {
      {"valid", ValidList(), L"list.json", 1, FacetFilterData::kStateReady},
      {"never expires", ListExpiringAt(-1), L"list.json", 1, FacetFilterData::kStateReady},
      {"expires later", ListExpiringAt(future), L"list.json", 1, FacetFilterData::kStateReady},
      {"not JSON", "{\"version\": ", L"list.json.invalid", 0, FacetFilterData::kStateLoaded},
      {"empty file", "", L"list.json.invalid", 0, FacetFilterData::kStateLoaded},
      {"expired", ListExpiringAt(past), L"list.json.expired", 0, FacetFilterData::kStateStale},
      {"expiration 0", ListExpiringAt(0), L"list.json.expired", 0, FacetFilterData::kStateStale},
      {"no expiration",
       R"({"version": 1, "experiment_dashboard_id": "d", "experiment_collection_id": "c",
           "filtering": {"f": ".*"}})",
       L"list.json.expired", 0, FacetFilterData::kStateStale},
      {"no dashboard id",
       R"({"version": 1, "expiration": -1, "experiment_dashboard_id": "",
           "experiment_collection_id": "c", "filtering": {"f": ".*"}})",
       L"list.json.invalid", 0, FacetFilterData::kStateLoaded},
      {"no collection id",
       R"({"version": 1, "expiration": -1, "experiment_dashboard_id": "d",
           "filtering": {"f": ".*"}})",
       L"list.json.invalid", 0, FacetFilterData::kStateLoaded},
      {"empty filtering", Whitelist("{}"), L"list.json.invalid", 0, FacetFilterData::kStateLoaded},
      {"filtering not an object", Whitelist("[1]"), L"list.json.invalid", 0,
       FacetFilterData::kStateLoaded},
      // Counts as loaded, without a white list.
      {"no version", R"({"note": "not a white list"})", L"list.json", 0,
       FacetFilterData::kStateReady},
      {"empty array", "[]", L"list.json", 0, FacetFilterData::kStateReady},
      {"valid and expired", "[" + ValidList() + "," + ListExpiringAt(past) + "]",
       L"list.json.expired", 1, FacetFilterData::kStateReady},
      // The file is moved aside once: the second failure leaves the first copy alone.
      {"expired and invalid", "[" + ListExpiringAt(past) + "," + kNoIds + "]",
       L"list.json.expired", 0, FacetFilterData::kStateStale},
      {"two expired", "[" + ListExpiringAt(past) + "," + ListExpiringAt(0) + "]",
       L"list.json.expired", 0, FacetFilterData::kStateStale},
      {"two invalid", std::string("[") + kNoIds + "," + kNoIds + "]", L"list.json.invalid", 0,
       FacetFilterData::kStateLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilePath folder = InProduct(L"case");
    // The rows share one folder. A "list.json.invalid" left by the row before would break the
    // exact listing below; WriteFile creates the folder again.
    DeleteTree(folder);
    WriteFile(AppendPath(folder, FilePath(L"list.json")), c.content);
    FacetFilterData data;
    // Starting from kStateLoaded makes the expected states telling: kStateReady and kStateStale
    // can only come from the load, while a row whose file is merely invalid must leave the state
    // at kStateLoaded.
    data.SetState(FacetFilterData::kStateLoaded);
    // The result is 0 for bad files as well, so a caller learns of a rejected list only from the
    // count, the state and the file's new name.
    EXPECT_EQ(data.LoadWhitelistFolder(folder), 0);
    EXPECT_EQ(data.GetWhitelistCount(), c.loaded);
    EXPECT_EQ(data.GetState(), c.state);
    // Comparing the whole listing shows two things at once: the old name is gone when the file was
    // moved, and no second copy was made, as in the rows where both lists of an array fail.
    EXPECT_EQ(Files(folder), std::vector<std::wstring>{c.finalName});
    if (std::wstring(c.finalName) != L"list.json") {
      // What was moved aside is the file as it was.
      EXPECT_EQ(ReadTextFile(AppendPath(folder, FilePath(c.finalName))), c.content);
    }
  }
}

TEST_F(WhitelistLoadTest, BadFilesUnderAJsonFolderGoToItsInvalidFolder) {
  // In a folder that is named "JSON", or lies below one, a rejected file goes into an "Invalid"
  // subfolder instead of being renamed in place as in the table above. The subfolder belongs to
  // the folder that was loaded, so the file from "sub" lands in sub\Invalid and not one level up.
  FilePath json = InProduct(L"JSON");
  FilePath sub = AppendPath(json, FilePath(L"sub"));
  WriteFile(AppendPath(json, FilePath(L"bad.json")), "not json");
  // An expiration of 1 ms after the epoch is long past. Expired files share the Invalid folder
  // with broken ones and are told apart by their suffix.
  WriteFile(AppendPath(json, FilePath(L"old.json")), ListExpiringAt(1));
  WriteFile(AppendPath(sub, FilePath(L"bad.json")), "not json");
  FacetFilterData data;
  data.LoadWhitelistFolder(json);
  data.LoadWhitelistFolder(sub);
  EXPECT_EQ(Files(AppendPath(json, FilePath(L"Invalid"))),
            (std::vector<std::wstring>{L"bad.json.invalid", L"old.json.expired"}));
  EXPECT_EQ(Files(AppendPath(sub, FilePath(L"Invalid"))),
            (std::vector<std::wstring>{L"bad.json.invalid"}));
  EXPECT_FALSE(test::Exists(AppendPath(json, FilePath(L"bad.json")).Value()));
}

TEST_F(WhitelistLoadTest, EntitlementFileIsNoWhitelistInAnyCase) {
  for (const wchar_t* name : {L"ent.json", L"Ent.json", L"ENT.JSON"}) {
    SCOPED_TRACE(FilePath(name).ToUtf8());
    FilePath folder = InProduct(L"ent");
    // On a file system that ignores case, writing "Ent.json" over "ent.json" could keep the old
    // spelling, and the listing check at the end would then fail.
    DeleteTree(folder);
    WriteFile(AppendPath(folder, FilePath(name)), R"({"entitlement_level": "gold"})");
    FacetFilterData data;
    data.SetState(FacetFilterData::kStateLoaded);
    data.LoadWhitelistFolder(folder);
    // Read as a white list it would make the data ready with no rule, dropping every event.
    EXPECT_EQ(data.GetState(), FacetFilterData::kStateLoaded);
    EXPECT_EQ(data.GetWhitelistCount(), 0);
    EXPECT_EQ(Files(folder), std::vector<std::wstring>{name});
  }
}

TEST_F(WhitelistLoadTest, FilesOfAFolderAddUpAndOnlyJsonCounts) {
  // The array brings two lists and "b.JSON" a third, which also shows that the extension is
  // matched without regard to case. Reading either of the next two files as well would push the
  // count past 3.
  WriteFile(InProduct(L"a.json"), "[" + ValidList("a1") + "," + ValidList("a2") + "]");
  WriteFile(InProduct(L"b.JSON"), ValidList("b"));
  WriteFile(InProduct(L"c.txt"), ValidList("c"));
  // A file set aside by an earlier load must not be picked up again, although its name still
  // contains ".json".
  WriteFile(InProduct(L"d.json.invalid"), ValidList("d"));
  test::LogCapture log;
  FacetFilterData data;
  data.LoadWhitelistFolder(productFolder_);
  EXPECT_EQ(data.GetWhitelistCount(), 3);
  EXPECT_TRUE(log.Has("Loading whitelist JSON files from folder " + productFolder_.ToUtf8()));
  // Only two files qualify, yet 3 is expected here: the logged figure matches the white lists
  // found, not the files.
  EXPECT_TRUE(log.Has("Number of files loaded: 3")) << log.Text();
}

// The readiness state through the manager: fresh, stale, refreshed, missing, no "version".
class WhitelistStateTest : public WhitelistLoadTest {
 protected:
  // Asks about a feature event of the fixture's product. Along the way it checks that the event
  // handed in carries no "_checkFilterStatus" member afterwards.
  bool Ready() {
    JsonValue event = Event(R"({"facets": ["feature"], "feature_name": "x"})");
    bool ready = FacetFilterManager::GetInstance()->IsReady(event);
    EXPECT_FALSE(event.HasMember("_checkFilterStatus"));
    return ready;
  }
  // Asks the manager anew each time, so no test holds a data pointer across a reload or
  // RemoveProduct.
  FacetFilterData* Data() {
    return FacetFilterManager::GetInstance()->GetFacetFilterData(Event());
  }
};

TEST_F(WhitelistStateTest, FreshWhitelistIsReady) {
  WriteWhitelistFile(ValidList());
  EXPECT_TRUE(Ready());
  EXPECT_EQ(Data()->GetWhitelistCount(), 1);
}

TEST_F(WhitelistStateTest, StaleWhitelistIsNotReadyAndKeepsItsRules) {
  WriteWhitelistFile(ValidList(), 25 * 3600);
  test::LogCapture log;
  EXPECT_FALSE(Ready());
  // A readiness test does not load while stale.
  EXPECT_FALSE(log.Has("Loading whitelist JSON files")) << log.Text();
}

TEST_F(WhitelistStateTest, AgingRefreshingAndReloading) {
  WriteWhitelistFile(ValidList());
  ASSERT_TRUE(Ready());
  // The file was stamped with the fake now, so its age is exactly 24 hours here, and that already
  // counts as stale.
  AdvanceSeconds(24 * 3600);
  EXPECT_FALSE(Ready());
  EXPECT_EQ(Data()->GetWhitelistCount(), 1);  // the rules stay loaded
  // A refreshed file (and a second white list beside it) is loaded at the next test.
  WriteFile(InProduct(L"more.json"), ValidList("col-2"));
  // Bringing whitelist.json up to the fake now is what ends the staleness; more.json merely raises
  // the count from 1 to 2.
  Touch(InProduct(L"whitelist.json"));
  EXPECT_TRUE(Ready());
  EXPECT_EQ(Data()->GetWhitelistCount(), 2);
}

TEST_F(WhitelistStateTest, UpdateIntervalComesFromTheConfiguration) {
  WriteFile(GetDataDirectory(ConfigurationManager::kGlobalFileName),
            R"({"WhiteListUpdateInterval": 1})");
  // With an interval of 1, a file two hours old is stale and one of 1800 seconds is fresh, so the
  // setting counts hours. Both ages would be fresh under the 24-hour limit seen above.
  WriteWhitelistFile(ValidList(), 2 * 3600);
  EXPECT_FALSE(Ready());
  WriteWhitelistFile(ValidList(), 1800);
  EXPECT_TRUE(Ready());
}

TEST_F(WhitelistStateTest, MissingWhitelistFileIsNeverReady) {
  // The list itself is valid, but readiness hangs on the file named whitelist.json, which is
  // absent.
  WriteFile(InProduct(L"rules.json"), ValidList());
  EXPECT_FALSE(Ready());
  // The second question guards against the first one having left the data in a ready state.
  EXPECT_FALSE(Ready());
}

TEST_F(WhitelistStateTest, ObjectWithoutVersionIsReadyWithNoRuleAndDropsEvents) {
  WriteWhitelistFile(R"({"note": 1})");
  EXPECT_TRUE(Ready());
  // Starts as a non-null value, so the null check below proves that Filter cleared it.
  JsonValue out(true);
  EXPECT_EQ(FacetFilterManager::GetInstance()->Filter(
                Event(R"({"facets": ["feature"], "feature_name": "x"})"), out, 0),
            -1);
  EXPECT_TRUE(out.IsNull());
}

TEST_F(WhitelistStateTest, InvalidProductIsNeitherLoadedNorReady) {
  WriteWhitelistFile(ValidList());
  // Names only the product line, leaving out the release, master and build ids, so no product can
  // be formed from it. The valid list written above rules out a missing file as the cause.
  JsonValue event = ParseJson(R"({"product_line_name": "Studio", "facets": ["feature"]})");
  test::LogCapture log;
  EXPECT_FALSE(FacetFilterManager::GetInstance()->IsReady(event));
  EXPECT_TRUE(log.Has("FacetFilterManager::Load - product not found in")) << log.Text();
  EXPECT_TRUE(log.Has("Failed to find a proper Product from the Json object")) << log.Text();
}

TEST_F(WhitelistStateTest, RemovedProductLoadsAfresh) {
  WriteWhitelistFile(ValidList());
  ASSERT_TRUE(Ready());
  EXPECT_TRUE(FacetFilterManager::GetInstance()->RemoveProduct(test::kProductKey));
  EXPECT_FALSE(FacetFilterManager::GetInstance()->RemoveProduct(test::kProductKey));
  // Written without touching whitelist.json, which is still fresh. A count of 2 therefore means
  // the removal made the folder be read again.
  WriteFile(InProduct(L"more.json"), ValidList("col-2"));
  EXPECT_TRUE(Ready());
  EXPECT_EQ(Data()->GetWhitelistCount(), 2);
}

}  // namespace
}  // namespace zel
