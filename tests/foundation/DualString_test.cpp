/*
 * Checks the UTF-8 and UTF-16 conversions first, then the string class that holds text in both
 * forms. The conversion tests fix what happens to malformed input and embedded NULs. The class
 * tests cover null against empty, byte order, the wide copy that must follow each change, and
 * ownership on copy, move and swap.
 */
#include "foundation/DualString.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/TextConversion.h"

namespace zel {
namespace {

struct ConversionCase {
  const char* label;
  std::string utf8;
  std::wstring utf16;
};

// Each row is converted in both directions. The surrogate pair row is U+1F600: four UTF-8 bytes on
// one side, the two units D83D and DE00 on the other.
TEST(TextConversion, RoundTripsTable) {
  const ConversionCase cases[] = {
      {"ascii", "hello", L"hello"},
      {"bmp", "\xC3\xA4\xE2\x82\xAC", L"\u00E4\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"empty", "", L""},
  };
  for (const auto& c : cases) {
    std::wstring wide;
    Utf8ToUtf16(c.utf8, wide);
    EXPECT_EQ(wide, c.utf16) << c.label;
    std::string narrow;
    Utf16ToUtf8(c.utf16, narrow);
    EXPECT_EQ(narrow, c.utf8) << c.label;
  }
}

TEST(TextConversion, InvalidInputBecomesReplacementCharacter) {
  std::wstring wide;
  // The literal is split because a hex escape takes every hex digit that follows, and 'b' is one.
  Utf8ToUtf16(std::string("a\xFF" "b"), wide);
  EXPECT_EQ(wide, std::wstring(L"a\uFFFDb"));
  std::string narrow;
  Utf16ToUtf8(std::wstring{L'a', wchar_t(0xD800), L'b'}, narrow);  // lone high surrogate
  EXPECT_EQ(narrow, "a\xEF\xBF\xBD" "b");
}

TEST(TextConversion, EmbeddedNulEndsTheText) {
  std::wstring wide;
  // The explicit length 5 gets the NUL and the text after it into the std::string; a plain literal
  // would already stop at "ab".
  Utf8ToUtf16(std::string("ab\0cd", 5), wide);
  EXPECT_EQ(wide, L"ab");
  std::string narrow;
  Utf16ToUtf8(std::wstring(L"xy\0z", 4), narrow);
  EXPECT_EQ(narrow, "xy");
}

TEST(DualString, NullAndEmpty) {
  DualString null;
  DualString fromNullPtr(static_cast<const char*>(nullptr));
  DualString empty(std::string(""));
  EXPECT_EQ(null.CStr(), nullptr);
  EXPECT_EQ(fromNullPtr.CStr(), nullptr);
  ASSERT_NE(empty.CStr(), nullptr);
  EXPECT_STREQ(empty.CStr(), "");
  // Null and empty differ in CStr(), nullptr against "", but compare equal. As map keys they are
  // therefore one entry, and the second write replaces the first.
  EXPECT_EQ(null, empty);
  EXPECT_TRUE(null < DualString("a"));
  EXPECT_FALSE(DualString("a") < null);
  EXPECT_EQ(null.WCStr(), nullptr);
  EXPECT_EQ(null.Length(), 0u);
  EXPECT_EQ(null.FirstChar(), 0);

  std::map<DualString, int, DualStringLess> map;
  map[null] = 1;
  map[empty] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[DualString("")], 2);
}

TEST(DualString, CompareIsBytewiseUnsigned) {
  EXPECT_LT(DualString("ab").Compare(DualString("abc")), 0);
  EXPECT_GT(DualString("\xC3\xA4").Compare(DualString("z")), 0);  // 0xC3 above 'z'
  EXPECT_EQ(DualString("x").Compare(DualString("x")), 0);
}

TEST(DualString, WideCacheFollowsChanges) {
  DualString s("abc");
  EXPECT_STREQ(s.WCStr(), L"abc");
  // WCStr() has already produced the wide form of "abc", so a stale copy would show here and after
  // the append.
  s.Assign("\xE2\x82\xAC");
  EXPECT_STREQ(s.WCStr(), L"\u20AC");
  s += DualString("x");
  EXPECT_EQ(s.ToWString(), L"\u20ACx");
  s.Assign(static_cast<const wchar_t*>(L"w\u00E9"));
  EXPECT_EQ(s.ToString(), "w\xC3\xA9");
  s.Assign(static_cast<const char*>(nullptr));
  EXPECT_TRUE(s.IsNull());
}

TEST(DualString, StdStringStopsAtNul) {
  DualString s(std::string("ab\0cd", 5));
  EXPECT_EQ(s.Length(), 2u);
}

TEST(DualString, CopyMoveAndSelfAssignment) {
  DualString a("value");
  DualString b(a);
  b.Assign("other");
  EXPECT_EQ(a.ToString(), "value");
  a = a;
  EXPECT_EQ(a.ToString(), "value");
  DualString& alias = a;
  // A self-move through the reference must keep the value, while the move into c below leaves a
  // null.
  a = std::move(alias);
  EXPECT_EQ(a.ToString(), "value");
  DualString c(std::move(a));
  EXPECT_EQ(c.ToString(), "value");
  EXPECT_TRUE(a.IsNull());  // NOLINT: moved-from is null by contract
  c.Swap(b);
  EXPECT_EQ(c.ToString(), "other");
  // After the swap b holds "value", and the null operand in the middle adds nothing.
  EXPECT_EQ((b + DualString() + DualString("!")).ToString(), "value!");
}

}  // namespace
}  // namespace zel
