/*
 * Checks the string helpers for splitting, trimming, case mapping, locale names, replacing and
 * number parsing, mostly as tables of input and expected output. Where a helper writes to an
 * output argument, the test fills it beforehand, so that appending, overwriting and leaving it
 * alone can be told apart.
 */
#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

struct SplitCase {
  std::string text;
  std::string separators;
  // -1 means no limit. Otherwise the rest stays uncut once the limit is reached, so "a..b" with 1
  // gives "a" and ".b". The table expects 0 to act like 1.
  int maxCuts;
  std::vector<std::string> expected;
};

TEST(Split, Table) {
  const SplitCase cases[] = {
      {"a,,b,", ",", -1, {"a", "b"}},
      {",,,", ",", -1, {}},
      {"a.b.c", ".", 1, {"a", "b.c"}},
      {"a..b", ".", 1, {"a", ".b"}},
      {"a.b.c", ".", 0, {"a", "b.c"}},
      {"a.b.c", ".", 2, {"a", "b", "c"}},
      {"x_y-z", "_-", -1, {"x", "y", "z"}},
      {"", ",", -1, {}},
      {"abc", ",", -1, {"abc"}},
  };
  for (const auto& c : cases) {
    // Split appends to the vector, so the earlier element must survive, and the returned count
    // covers only the new parts.
    std::vector<std::string> out{"kept"};
    int n = Split(out, c.text, c.separators, 5, c.maxCuts);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.text << " max " << c.maxCuts;
    EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.text;
  }
}

TEST(Trim, Table) {
  EXPECT_EQ(Trim(" \tx \r\n"), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("a b"), "a b");
  EXPECT_EQ(Trim("\n\t a \t\n"), "a");
  EXPECT_EQ(Trim(""), "");
}

TEST(CaseMapping, AsciiOnly) {
  // The literal is split because B is a hex digit and would otherwise become part of the \x84
  // escape. The two UTF-8 bytes of the umlaut must come back unchanged.
  EXPECT_EQ(ToLower("\xC3\x84" "B"), "\xC3\x84" "b");
  EXPECT_EQ(ToUpper("abc\xC3\xA4"), "ABC\xC3\xA4");
  EXPECT_EQ(ToLower(std::wstring(L"\u00C4B")), std::wstring(L"\u00C4b"));
}

TEST(NormalizeLocale, Table) {
  struct Case {
    const char* in;
    const char* out;
    const char* language;
  } cases[] = {
      {"en_us", "en-US", "en"},
      {"ZH-hans-cn", "zh-HANS-CN", "zh"},
      {"de", "de", "de"},
      {"_fr__ca_", "fr-CA", "fr"},
  };
  for (const auto& c : cases) {
    std::string language = "unset";
    EXPECT_EQ(NormalizeLocale(c.in, language), c.out);
    EXPECT_EQ(language, c.language);
  }
  std::string language = "kept";
  EXPECT_EQ(NormalizeLocale("__", language), "");
  EXPECT_EQ(language, "kept");
}

TEST(ReplaceAll, Table) {
  // Inserted text isn't searched again. Each of the two letters is replaced once, giving four;
  // rescanning would never end.
  EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "x"), "");
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(ReplaceAll("abab", "ab", ""), "");
}

TEST(TryParse, DecimalTextOfUnsigned) {
  std::string text;
  EXPECT_TRUE(TryParse(static_cast<u64>(18446744073709551615ull), text));
  EXPECT_EQ(text, "18446744073709551615");
  u64 back = 0;
  EXPECT_TRUE(TryParse(text, back));
  EXPECT_EQ(back, 18446744073709551615ull);
  int number = 0;
  EXPECT_FALSE(TryParse(std::string("abc"), number));
}

TEST(TryParseUInt16, Table) {
  u16 v = 0;
  EXPECT_TRUE(TryParseUInt16(L" 110", v));
  EXPECT_EQ(v, 110);
  EXPECT_TRUE(TryParseUInt16(L"65535x", v));
  EXPECT_EQ(v, 65535);
  EXPECT_FALSE(TryParseUInt16(L"70000", v));
  EXPECT_FALSE(TryParseUInt16(L"abc", v));
  // A minus sign is refused, not wrapped round to 65535.
  EXPECT_FALSE(TryParseUInt16(L"-1", v));
}

TEST(TryParseUInt64, HexadecimalTable) {
  struct Case {
    const char* text;
    bool ok;
    u64 value;
  } cases[] = {
      {"10", true, 16},     {"1f", true, 31},          {"zz", false, 0},
      {"ff rest", true, 255}, {"  0x1A", true, 26},    {"", false, 0},
      {"ffffffffffffffff", true, 0xffffffffffffffffull}, {"-1", false, 0},
  };
  for (const auto& c : cases) {
    // The preset 77 shows that a failed parse still writes to the output and sets it to 0.
    u64 v = 77;
    EXPECT_EQ(TryParseUInt64(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

}  // namespace
}  // namespace zel
