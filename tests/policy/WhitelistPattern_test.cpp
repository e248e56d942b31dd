#include "policy/WhitelistPattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "policy/FacetFilterData.h"
#include "policy/RegexMatcherCache.h"
#include "tests/policy/ParseJson.h"

namespace zel {
namespace {

using test::ParseJson;

// Filter data holding one white list with the reference list fruits.
void LoadFruits(FacetFilterData& data) {
  bool moved = false;
  ASSERT_EQ(data.AddWhitelist(ParseJson(R"({"version": 1, "expiration": -1,
      "experiment_dashboard_id": "d", "experiment_collection_id": "c",
      "filtering": {"feature": ".*", "reference_list": {"fruits": ["apple", "ban.*"],
                                                         "empty": []}}})"),
                              FilePath(L"unused.json"), moved),
            0);
  EXPECT_FALSE(moved);
}

TEST(WhitelistPattern, AnalysePatternTable) {
  struct Case {
    const char* text;
    int flags;
    const char* stripped;
  } cases[] = {
      {"abc", 0, "abc"},      {"a.c", 0, "a.c"},        {"a?c", 0, "a?c"},
      {"a*", 1, "a*"},        {"a+b", 1, "a+b"},        {"a|b", 1, "a|b"},
      {"(a)", 1, "(a)"},      {"[ab]", 1, "[ab]"},      {"!x", 2, "x"},
      {"$list", 4, "list"},   {"!$list", 6, "list"},    {"!$l.*", 1, "!$l.*"},
      {"", 0, ""},            {"!", 2, ""},             {"x!$", 0, "x!$"},
  };
  for (const Case& c : cases) {
    std::string stripped;
    EXPECT_EQ(AnalysePattern(c.text, &stripped), c.flags) << c.text;
    EXPECT_EQ(stripped, c.stripped) << c.text;
  }
}

TEST(WhitelistPattern, ToMatchTextTable) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("abc")", "abc"}, {R"("")", "\"\""},   {"5", "5"},        {"5.0", "5"},
      {"2.5", "2.5"},      {"true", "true"},    {"false", "false"}, {"{}", "{}"},
      {"[]", "[]"},        {R"({"a": 1})", ""}, {"[1]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToMatchText(ParseJson(c.json)), c.text) << c.json;
  EXPECT_EQ(ToMatchText(JsonValue()), "null");
}

TEST(WhitelistPattern, CompareTable) {
  FacetFilterData data;
  LoadFruits(data);
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {".*", "anything", true},
      {".*", "", true},
      {"!.*", "anything", false},
      {"abc.*", "ABCDEF", true},
      {"abc.*", "xabc", false},
      {"a.c", "a.c", true},
      {"a.c", "abc", false},  // "." alone is no regular expression
      {"Hello", "Hello", true},
      {"Hello", "hello", false},
      {"!x", "x", false},
      {"!x", "y", true},
      {"!x", "", true},
      {"a+b", "aab", true},
      {"a+b", "a+b", true},   // no regex match, but equal
      {"a+b", "b", false},
      {"a(b", "a(b", true},   // invalid: only equality
      {"a(b", "ab", false},
      {"(a)\\1", "aa", false},  // back-references are refused
      // Numbers past what the regex compiler can count are refused before it reads them.
      {"(a){99999999999}", "(a){99999999999}", true},
      {"(a){2,99999999999}", "aaa", false},
      {"(a){2,3}", "aaa", true},
      {"a{2,3}", "aaa", false},  // braces alone make no regular expression
      {"(a)\\11111111111", "aa", false},
      {"\\\\11111111111.*", "\\11111111111x", true},
      {"$fruits", "apple", true},
      {"$fruits", "banana", true},
      {"$fruits", "Apple", false},  // an exact value, case counts
      {"$fruits", "BANANA", true},  // a regular expression element
      {"$fruits", "cherry", false},
      {"!$fruits", "apple", false},
      {"!$fruits", "cherry", true},
      {"$fruits", "", false},       // an empty text is not a member
      {"$missing", "$missing", true},
      {"$missing", "x", false},
      {"$empty", "$empty", true},   // an empty list is no list
      {"", "", false},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data.Compare(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(WhitelistPattern, ReferenceListOfChangedSizeIsReadAsItStands) {
  FacetFilterData data;
  LoadFruits(data);
  // The built list no longer matches the white list's array: its elements are tried instead.
  const_cast<JsonValue&>(data.GetWhitelists().At(0))["filtering"]["reference_list"]["fruits"]
      .Insert(JsonValue("cherry"), -1, false);
  EXPECT_TRUE(data.Compare("$fruits", "cherry"));
  EXPECT_TRUE(data.Compare("$fruits", "apple"));
}

TEST(WhitelistPattern, LongValuesAreSafeAndQuick) {
  FacetFilterData data;
  std::string longText = "abc" + std::string(100000, 'x');
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  } cases[] = {
      {"abc.*", longText, true},
      {"ABC.*", longText, true},
      {"(x|y)*", std::string(100000, 'y'), true},
      {"(a|aa)*c", std::string(100000, 'a'), false},
      {"(a*)*b", std::string(100000, 'a'), false},
      {"!abc.*", longText, false},
      {".*", longText, true},
  };
  auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) EXPECT_EQ(data.Compare(c.pattern, c.text), c.matches) << c.pattern;
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
}

TEST(WhitelistPattern, RegexCacheIsBounded) {
  RegexMatcherCache cache;
  for (size_t i = 0; i < RegexMatcherCache::kMaxEntries + 100; ++i) {
    std::string pattern = "v" + std::to_string(i) + ".*";
    EXPECT_TRUE(cache.Matches(pattern, "v" + std::to_string(i) + "tail"));
  }
  EXPECT_EQ(cache.Size(), RegexMatcherCache::kMaxEntries);
  // Patterns past the bound still match, compiled for the one call.
  EXPECT_TRUE(cache.Matches("zz.*", "zzz"));
  EXPECT_FALSE(cache.Matches("zz(", "zz("));  // no regex match; equality is the caller's
}

}  // namespace
}  // namespace zel
