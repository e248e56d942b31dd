/*
 * Checks the consent cache on its own, without files, tasks or a clock. A test feeds JSON
 * documents to SetUserConsent and reads the result back through GetStatus and IsDialogShown, which
 * share the one stored document. FindConsentIndex and SetOptedIn are static and work on a JSON
 * array that the caller passes in, so their tables need no cache object. Expected arrays are
 * compared as parsed values, so spacing inside the JSON text does not matter.
 */
#include "policy/UserConsentCommon.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/policy/ConsentStatusCases.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

using test::ParseJson;

TEST(UserConsentCommon, StatusOfPreferences) {
  // The consent file test runs the same shared table, so a case added there must hold for both
  // ways of loading.
  for (const test::ConsentStatusCase& c : test::kConsentStatusCases) {
    // A new cache per case keeps a rejected document from being judged by what the previous case
    // stored.
    UserConsentCommon cache;
    JsonValue document;
    document["preferences"] = ParseJson(c.preferences);
    // SetUserConsent returns true exactly when the document leaves a usable status, so the
    // expected return value is derived from the status.
    EXPECT_EQ(c.status != kOptInStatusNotReady, cache.SetUserConsent(document)) << c.preferences;
    EXPECT_EQ(c.status, cache.GetStatus(nullptr)) << c.preferences;
  }
}

TEST(UserConsentCommon, DocumentsWithoutEntriesLeaveItNotReady) {
  // Covers an empty list, a missing list, a list of the wrong type and a root that is no object.
  // An object under "preferences" is not taken as a list of one entry, even with valid members.
  const char* documents[] = {R"({"preferences":[]})",
                             R"({"userActionRequired":true})",
                             R"({})",
                             R"([1,2])",
                             R"({"preferences":null})",
                             R"({"preferences":{"consentId":"A","optIn":true}})",
                             R"({"preferences":"x"})"};
  for (const char* text : documents) {
    UserConsentCommon cache;
    EXPECT_FALSE(cache.SetUserConsent(ParseJson(text))) << text;
    // Starts as true, not null, so the IsNull check proves that GetStatus overwrites the output
    // even when there is nothing to return.
    JsonValue preferences = JsonValue(true);
    EXPECT_EQ(kOptInStatusNotReady, cache.GetStatus(&preferences)) << text;
    EXPECT_TRUE(preferences.IsNull()) << text;
    EXPECT_EQ(kOptInStatusNotReady, cache.IsDialogShown()) << text;
  }
}

TEST(UserConsentCommon, StoringReplacesAndClearForgets) {
  UserConsentCommon cache;
  ASSERT_TRUE(cache.SetUserConsent(
      ParseJson(R"({"preferences":[{"consentId":"A","optIn":true}],"userActionRequired":true})")));
  // "userActionRequired" true means the dialog is still due, which is reported as opted-null
  // rather than as a boolean.
  EXPECT_EQ(kOptInStatusOptedNull, cache.IsDialogShown());
  JsonValue preferences;
  EXPECT_EQ(kOptInStatusOptedIn, cache.GetStatus(&preferences));
  EXPECT_EQ(ParseJson(R"([{"consentId":"A","optIn":true}])"), preferences);

  // A rejected document still replaces the stored one: the call returns false, and the opt-in from
  // above is gone.
  EXPECT_FALSE(cache.SetUserConsent(ParseJson(R"({"preferences":[]})")));
  EXPECT_EQ(kOptInStatusNotReady, cache.GetStatus(nullptr));

  ASSERT_TRUE(
      cache.SetUserConsent(ParseJson(R"({"preferences":[{"consentId":"A","optIn":false}]})")));
  // Without "userActionRequired" the dialog counts as shown, reported as opted-in. The consent
  // value plays no part, as "optIn" is false here.
  EXPECT_EQ(kOptInStatusOptedIn, cache.IsDialogShown());
  cache.Clear("test");
  EXPECT_EQ(kOptInStatusNotReady, cache.GetStatus(nullptr));
  EXPECT_EQ(kOptInStatusNotReady, cache.IsDialogShown());
}

TEST(UserConsentCommon, NamesOfStatuses) {
  // Literal numbers pin the values behind the names: 0, 4, 10 and 11. Changing a constant without
  // its name breaks this test.
  EXPECT_STREQ("opted-in", GetOptInStatusName(0));
  EXPECT_STREQ("opted-out", GetOptInStatusName(4));
  EXPECT_STREQ("not ready", GetOptInStatusName(10));
  EXPECT_STREQ("opted-null", GetOptInStatusName(11));
  // An unknown number gives an empty string, not a null pointer, which EXPECT_STREQ would tell
  // apart.
  EXPECT_STREQ("", GetOptInStatusName(1));
}

TEST(UserConsentCommon, FindConsentIndex) {
  // "A" appears twice so that a match by position can be told from a match by first occurrence.
  JsonValue cached = ParseJson(R"([{"consentId":"A"},{"consentId":"B"},{"consentId":"A"}])");
  struct Case {
    const char* id;
    int index;
    int found;
  };
  // For {"A", 2, 2} the entry at position 2 is itself "A" and is taken. For {"A", 1, 0} position 1
  // holds "B", so the search falls back to the first "A" at 0. "-" takes the position alone and
  // gives -1 outside 0 to 2. Ids are case-sensitive, and an empty id matches nothing.
  const Case cases[] = {
      {"-", 1, 1}, {"-", 2, 2}, {"-", 3, -1}, {"-", -1, -1},
      {"", 0, -1}, {"A", 2, 2},  // the entry at the same position wins over the first
      {"A", 1, 0}, {"B", 0, 1}, {"Z", 0, -1}, {"a", 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.found, UserConsentCommon::FindConsentIndex(cached, c.id, c.index))
        << c.id << " at " << c.index;
  }
}

TEST(UserConsentCommon, MergeTable) {
  struct Case {
    const char* cached;
    const char* request;
    bool changed;
    const char* after;
  };
  // "changed" is true as soon as one entry differs. In the "Unknown ids" case "Z" is at position 0
  // and is dropped, then "A" at position 1 of the request is found at position 0 of the cached
  // array and set to true.
  const Case cases[] = {
      // Same value: nothing changes.
      {R"([{"consentId":"A","optIn":false}])",
       R"({"preferences":[{"consentId":"A","optIn":false}]})", false,
       R"([{"consentId":"A","optIn":false}])"},
      {R"([{"consentId":"A","optIn":true}])",
       R"({"preferences":[{"consentId":"A","optIn":false}]})", true,
       R"([{"consentId":"A","optIn":false}])"},
      // A null cached value always takes the request's.
      {R"([{"consentId":"A","optIn":null}])",
       R"({"preferences":[{"consentId":"A","optIn":false}]})", true,
       R"([{"consentId":"A","optIn":false}])"},
      // "OptIN" applies to every entry; only those that differ change.
      {R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":null},
           {"consentId":"C","optIn":true}])",
       R"({"OptIN":true})", true,
       R"([{"consentId":"A","optIn":true},{"consentId":"B","optIn":true},
           {"consentId":"C","optIn":true}])"},
      {R"([{"consentId":"A","optIn":true}])", R"({"OptIN":true})", false,
       R"([{"consentId":"A","optIn":true}])"},
      // "-" is matched by position.
      {R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":false}])",
       R"({"preferences":[{"consentId":"A","optIn":false},{"consentId":"-","optIn":true}]})", true,
       R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])"},
      {R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])",
       R"({"preferences":[{"consentId":"A","optIn":false},{"consentId":"-","optIn":true}]})", false,
       R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])"},
      // A position beyond the cached entries adds nothing.
      {R"([{"consentId":"A","optIn":false}])",
       R"({"preferences":[{"consentId":"A","optIn":false},{"consentId":"-","optIn":true}]})", false,
       R"([{"consentId":"A","optIn":false}])"},
      // Unknown ids are skipped, the others still apply.
      {R"([{"consentId":"A","optIn":false}])",
       R"({"preferences":[{"consentId":"Z","optIn":true},{"consentId":"A","optIn":true}]})", true,
       R"([{"consentId":"A","optIn":true}])"},
      {R"([{"consentId":"A","optIn":false}])",
       R"({"preferences":[{"consentId":"Z","optIn":true}]})", false,
       R"([{"consentId":"A","optIn":false}])"},
      // Members other than "optIn" are carried along.
      {R"([{"consentId":"A","optIn":true,"extra":7}])",
       R"({"preferences":[{"consentId":"A","optIn":false}]})", true,
       R"([{"consentId":"A","optIn":false,"extra":7}])"},
      // Only a boolean true opts in, in a request too.
      {R"([{"consentId":"A","optIn":true}])",
       R"({"preferences":[{"consentId":"A","optIn":"true"}]})", true,
       R"([{"consentId":"A","optIn":false}])"},
      {R"([{"consentId":"A","optIn":true}])", R"({"preferences":[{"consentId":"A","optIn":1}]})",
       true, R"([{"consentId":"A","optIn":false}])"},
      {R"([{"consentId":"A","optIn":true}])", R"({"OptIN":"true"})", true,
       R"([{"consentId":"A","optIn":false}])"},
      // No entries and no "OptIN": a request with members is not an opt-in.
      {R"([{"consentId":"A","optIn":null}])", R"({"preferences":null,"_sdk_api_version":"1"})",
       true, R"([{"consentId":"A","optIn":false}])"},
      {R"([{"consentId":"A","optIn":true}])", R"({"preferences":[]})", true,
       R"([{"consentId":"A","optIn":false}])"},
      {R"([{"consentId":"A","optIn":false}])", R"({"preferences":true})", true,
       R"([{"consentId":"A","optIn":true}])"},
  };
  for (const Case& c : cases) {
    // SetOptedIn edits this array in place, so each case parses its own copy.
    JsonValue cached = ParseJson(c.cached);
    // The return value and the edited array are checked apart: a merge that changes the array but
    // returns false would leave callers believing that nothing happened.
    EXPECT_EQ(c.changed, UserConsentCommon::SetOptedIn(cached, ParseJson(c.request)))
        << c.cached << " <- " << c.request;
    EXPECT_EQ(ParseJson(c.after), cached)
        << c.cached << " <- " << c.request << " gave " << cached.ToText().ToString();
  }
}

TEST(UserConsentCommon, SkippedEntryIsLogged) {
  test::LogCapture log;
  JsonValue cached = ParseJson(R"([{"consentId":"A","optIn":false}])");
  // The return value is ignored here, as the merge table covers it. The log must also name the
  // rejected id, so that a skipped entry can be traced.
  UserConsentCommon::SetOptedIn(cached,
                                ParseJson(R"({"preferences":[{"consentId":"Z","optIn":true}]})"));
  EXPECT_TRUE(log.Has("UserConsentCacheManager:SetOptedIn: skipping consent entry is invalid:"));
  EXPECT_TRUE(log.Has("\"Z\""));
}

}  // namespace
}  // namespace zel
