/*
 * Checks JsonValue from outside: literal JSON goes in through Parse, is changed or queried, and
 * comes back through ToText for comparison. Most tests are tables of labelled rows, with small
 * helpers turning text into values and back. The writer is also held byte for byte against
 * nlohmann-json, first on hand-picked awkward values and then on seeded random trees. One
 * distinction runs through it all: a null handle has no text at all, while a node of kind null is
 * a real value written as "null".
 */
#include "foundation/JsonValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace zel {
namespace {

// EXPECT_TRUE does not end the test, so after a failed parse the caller carries on with whatever
// Parse left behind. gtest's ASSERT macros cannot be used here because the function returns a
// value.
JsonValue Parsed(const std::string& text) {
  JsonValue value;
  EXPECT_TRUE(value.Parse(text)) << text;
  return value;
}

// A null handle becomes "<null>", which is not valid JSON and so cannot be mistaken for written
// text. That lets a table tell it from a kind-null node, which gives "null".
std::string Text(const JsonValue& value) {
  DualString text = value.ToText();
  return text.IsNull() ? std::string("<null>") : text.ToString();
}

// Compact text, so that expectations stay readable.
std::string Compact(const JsonValue& value) {
  std::string out;
  bool inString = false;
  for (char c : Text(value)) {
    // The first character of a top-level string gets here while out is still empty, so the empty
    // check must come before back(). A quote after a backslash belongs to the string and does not
    // end it.
    if (c == '"' && (out.empty() || out.back() != '\\')) inString = !inString;
    // Blanks are dropped only between tokens: "a b": 1 becomes "a b":1, with the space inside the
    // name kept.
    if (!inString && (c == ' ' || c == '\n')) continue;
    out += c;
  }
  return out;
}

// Reduces a Compare result to -1, 0 or 1, because the comparison table fixes only the sign. Exact
// results are checked for numbers alone, in NumberResultsAreUnitSigns.
int SignOf(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A row's written text must also be stable: parsing it and writing it again has to give the same
// bytes.
struct RoundTripCase {
  const char* label;
  std::string input;
  std::string written;
};

TEST(JsonValueText, RoundTripTable) {
  const RoundTripCase cases[] = {
      {"member order and whole double", R"({"b":1,"a":2.0})", "{\n    \"a\": 2,\n    \"b\": 1\n}"},
      {"fraction", "2.5", "2.5"},
      {"large exponent", "1e300", "1e+300"},
      {"2^53", "9007199254740992", "9007199254740992"},
      {"i64 minimum", "-9223372036854775808", "-9223372036854775808"},
      {"2^63 is beyond i64", "9223372036854775808", "9.223372036854776e+18"},
      {"u64 maximum", "18446744073709551615", "1.8446744073709552e+19"},
      {"negative fraction", "-0.125", "-0.125"},
      {"utf-8 kept", "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"escapes become utf-8", R"("\u00e4\ud83d\ude00")", "\"\xC3\xA4\xF0\x9F\x98\x80\""},
      {"control escapes", R"("a\n\t\"\\")", R"("a\n\t\"\\")"},
      {"nested layout", R"([1,[2,{}],[],{"k":[true,false,null]}])",
       "[\n    1,\n    [\n        2,\n        {}\n    ],\n    [],\n    {\n        \"k\": [\n"
       "            true,\n            false,\n            null\n        ]\n    }\n]"},
      {"top-level null", "null", "null"},
      {"empty string", R"("")", R"("")"},
      {"bool", " true ", "true"},
      {"member names by bytes", R"({"b":0,"B":0,"\u00e4":0,"a":0})",
       "{\n    \"B\": 0,\n    \"a\": 0,\n    \"b\": 0,\n    \"\xC3\xA4\": 0\n}"},
  };
  for (const auto& c : cases) {
    JsonValue value;
    ASSERT_TRUE(value.Parse(c.input)) << c.label;
    EXPECT_EQ(Text(value), c.written) << c.label;
    // The second pass shows that nothing was lost on the way out. For example 2.0 is written as 2,
    // and the value reread from 2 must still equal the one parsed from 2.0.
    JsonValue again;
    ASSERT_TRUE(again.Parse(c.written)) << c.label;
    EXPECT_EQ(Text(again), c.written) << c.label;
    EXPECT_TRUE(again == value) << c.label;
  }
}

TEST(JsonValueText, InvalidUtf8IsReplaced) {
  JsonValue value;
  // The literal is split because "\xC3b" would be read as one longer hex escape. C3 announces a
  // two-byte sequence, but b cannot continue it, so C3 alone turns into U+FFFD (EF BF BD) and b
  // survives. Member names get the same treatment as strings.
  value[std::string("k\xFF")] = std::string("a\xC3" "b");
  EXPECT_EQ(Text(value), "{\n    \"k\xEF\xBF\xBD\": \"a\xEF\xBF\xBD" "b\"\n}");
}

TEST(JsonValueText, NumbersOutsideI64AreWrittenAsFloatingPoint) {
  struct NumberCase {
    double number;
    const char* written;
  };
  // The integer form covers -2^63 up to, but not including, 2^63, so the two limits are written
  // differently. Negative zero equals integer 0 and loses its sign. JSON has no notation for
  // infinities or NaN, so they come out as null.
  const NumberCase cases[] = {
      {5.0, "5"},
      {-0.0, "0"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {-1e19, "-1e+19"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(JsonValue(c.number)), c.written) << c.number;
}

TEST(JsonValueText, NullHandleWritesNullText) {
  EXPECT_TRUE(JsonValue().ToText().IsNull());
  JsonValue holder;
  // Indexing alone creates the member, and the next line also creates an array with one element.
  // Both new slots are null handles: alone they would have no text, but inside a container they
  // are written as null.
  holder["a"];
  holder["b"][0];
  EXPECT_EQ(Compact(holder), R"({"a":null,"b":[null]})");
}

using Json = nlohmann::json;

// What the writer has always produced: nlohmann-json's dump of the value with indentation 4,
// UTF-8 unescaped and invalid UTF-8 replaced.
std::string Dumped(const Json& json) { return json.dump(4, ' ', false, Json::error_handler_t::replace); }

// A number as the text form holds it: a double equal to its integer part inside the i64
// range is an integer.
Json AsHeld(double d) {
  // The range tests must run before the casts, since converting a NaN or an out-of-range double to
  // an integer is undefined. The upper bound is exclusive because 2^63 does not fit in i64. So 5.0
  // becomes the integer 5, while 2.5 casts to 2, differs, and stays a double.
  if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
      static_cast<double>(static_cast<std::int64_t>(d)) == d) {
    return Json(static_cast<std::int64_t>(d));
  }
  // Infinities and NaN also end up here, and nlohmann dumps them as null, which is what the writer
  // is expected to give.
  return Json(d);
}

// The two sides are built independently, and what gets compared is their text.
struct SameTextCase {
  const char* label;
  JsonValue value;
  Json expected;
};

// Wraps "core" from the inside out, with an array on even steps and an object on odd ones: Nest(2)
// is {"k":["core"]}. Built by indexing, so the depth limit of Parse plays no part.
JsonValue Nest(int depth) {
  JsonValue value("core");
  for (int i = 0; i < depth; ++i) {
    JsonValue outer;
    if (i % 2 == 0) {
      outer[0] = std::move(value);
    } else {
      outer["k"] = std::move(value);
    }
    // The move above has emptied value, so it has to be refilled with the new outer layer before
    // the next step.
    value = std::move(outer);
  }
  return value;
}

// Must alternate in the same order as Nest, or the two texts differ. Json::array is spelled out to
// get a one-element array, while the nested braces with a string first make an object.
Json NestJson(int depth) {
  Json value = "core";
  for (int i = 0; i < depth; ++i) value = i % 2 == 0 ? Json::array({value}) : Json{{"k", value}};
  return value;
}

TEST(JsonValueText, AwkwardValuesWriteTheSameBytesAsNlohmann) {
  std::string controls;
  // Starts at 0, so the string holds an embedded NUL. It has to stay a std::string all the way, as
  // a plain C string would end at that byte.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\x7F\"\\/";
  // This value and the next two start as a scalar and are then used as a container. The table
  // expects just the container part in the text: {"m":1}, ["e"] and [2], without the scalar.
  JsonValue textAndMembers("text");
  textAndMembers["m"] = 1;
  JsonValue numberAndElements(7);
  numberAndElements[0] = "e";
  JsonValue textAndElements("text");
  textAndElements.Insert(JsonValue(2), 0, false);
  // Merging an empty object adds no members, yet the kind changes, so the text must be {} and no
  // longer [].
  JsonValue arrayMadeObject = Parsed("[]");
  arrayMadeObject.Merge(Parsed("{}"), true);
  JsonValue withEmpties;
  withEmpties["a"] = Parsed("[]");
  withEmpties["o"].SetEmptyObject();
  withEmpties["s"] = "";
  // Creates the member without giving it a value, so it is expected as null.
  withEmpties["n"];
  withEmpties["l"][0] = Parsed("{}");
  const double inf = std::numeric_limits<double>::infinity();
  // How many replacement characters a broken sequence yields depends on where it is cut, so the
  // expected text comes from nlohmann's own dump and not from hand-written bytes. Rows that need
  // several statements build their value in a lambda called on the spot.
  const SameTextCase cases[] = {
      {"lone continuation byte", JsonValue("a\x80z"), Json("a\x80z")},
      {"overlong two bytes", JsonValue("\xC0\xAF"), Json("\xC0\xAF")},
      {"overlong three bytes", JsonValue("\xE0\x80\xAF"), Json("\xE0\x80\xAF")},
      {"surrogate", JsonValue("\xED\xA0\x80x"), Json("\xED\xA0\x80x")},
      {"beyond U+10FFFF", JsonValue("\xF4\x90\x80\x80"), Json("\xF4\x90\x80\x80")},
      {"bytes that never start", JsonValue("\xF5\xFE\xFF"), Json("\xF5\xFE\xFF")},
      {"cut short at the end", JsonValue("ok\xF0\x9F\x98"), Json("ok\xF0\x9F\x98")},
      {"cut short before ASCII", JsonValue("\xE2\x82" "A\xC3"), Json("\xE2\x82" "A\xC3")},
      {"cut short before a lead byte", JsonValue("\xE2\xE2\x82\xAC"), Json("\xE2\xE2\x82\xAC")},
      {"valid sequences of every length",
       JsonValue("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF\xF0\x90\x80\x80"
                 "\xF4\x8F\xBF\xBF"),
       Json("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF\xF0\x90\x80\x80"
            "\xF4\x8F\xBF\xBF")},
      {"control characters", JsonValue(controls), Json(controls)},
      {"invalid name", [] { JsonValue v; v["\xFFk\n"] = "\xC3"; return v; }(),
       Json{{"\xFFk\n", "\xC3"}}},
      {"NaN", JsonValue(std::numeric_limits<double>::quiet_NaN()), Json(nullptr)},
      {"infinities", [&] { JsonValue v; v[0] = inf; v[1] = -inf; return v; }(),
       Json::array({nullptr, nullptr})},
      {"2^63", JsonValue(9223372036854775808.0), AsHeld(9223372036854775808.0)},
      {"-2^63", JsonValue(-9223372036854775808.0), Json(std::numeric_limits<std::int64_t>::min())},
      {"largest double below 2^63", JsonValue(9223372036854774784.0),
       Json(std::int64_t{9223372036854774784})},
      {"below -2^63", JsonValue(-9223372036854777856.0), Json(-9223372036854777856.0)},
      {"negative zero", JsonValue(-0.0), Json(0)},
      {"fractions and exponents",
       [] {
         // Size() is the first index not yet in use, so each assignment appends. In the expected
         // array 1e15 and 1e16 go through AsHeld because they are whole and fit in i64. 1e22 is
         // whole too but too large, so it stays a double.
         JsonValue v;
         const double numbers[] = {0.1, -2.5, 1e-7, 1e15, 1e16, 1e22, 123456789.125, 5e-324,
                                   std::numeric_limits<double>::max(), -2.2250738585072014e-308};
         for (double d : numbers) v[v.Size()] = d;
         return v;
       }(),
       Json::array({0.1, -2.5, 1e-7, AsHeld(1e15), AsHeld(1e16), 1e22, 123456789.125, 5e-324,
                    std::numeric_limits<double>::max(), -2.2250738585072014e-308})},
      {"empty containers and strings", withEmpties,
       Json{{"a", Json::array()}, {"o", Json::object()}, {"s", ""}, {"n", nullptr},
            {"l", Json::array({Json::object()})}}},
      {"empty object at the top", [] { JsonValue v; v.SetEmptyObject(); return v; }(),
       Json::object()},
      {"members before text", textAndMembers, Json{{"m", 1}}},
      {"elements before the number", numberAndElements, Json::array({"e"})},
      {"elements before text", textAndElements, Json::array({2})},
      {"array kind made object", arrayMadeObject, Json::object()},
      {"deep nesting", Nest(1500), NestJson(1500)},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.value), Dumped(c.expected)) << c.label;
}

// Random trees built twice, as a JsonValue and as the nlohmann value of the same content,
// from strings that mix plain text, escapes and every kind of broken UTF-8.
class TreePair {
 public:
  explicit TreePair(unsigned seed) : random_(seed) {}

  // Fills both arguments with the same content, so a change to one side of a branch needs its
  // counterpart on the other. Choices 0 to 5 are leaves and 6 to 9 containers. At depth 0 only
  // leaves can be drawn, which ends the recursion: Make(4) nests at most four containers.
  void Make(int depth, JsonValue& value, Json& json) {
    int choice = Below(depth > 0 ? 10 : 6);
    switch (choice) {
      case 0:
        value = JsonValue();
        json = nullptr;
        return;
      case 1: {
        bool flag = Below(2) == 0;
        value = flag;
        json = flag;
        return;
      }
      case 2:
      case 3: {
        double d = Number();
        value = d;
        json = AsHeld(d);
        return;
      }
      case 4:
      case 5: {
        std::string text = Text();
        value = text;
        json = text;
        return;
      }
      case 6:
      case 7: {
        value.Reset();
        json = Json::array();
        int count = Below(5);
        // After Reset the value is a null handle and would be written as null. With no elements to
        // create the array by indexing, parsing "[]" is what makes it an empty array.
        if (count == 0) value.Parse("[]");
        for (int i = 0; i < count; ++i) {
          Json element;
          // Index i equals the current size, so value[i] appends a slot and the recursion fills it
          // in place. The reference holds because this array does not grow again until the call
          // returns.
          Make(depth - 1, value[i], element);
          json.push_back(std::move(element));
        }
        return;
      }
      default: {
        // Makes the value an object up front, so that a count of 0 still gives {}.
        value.SetEmptyObject();
        json = Json::object();
        int count = Below(5);
        for (int i = 0; i < count; ++i) {
          // Names are random and may be empty or repeat. Assignment by name then replaces the
          // earlier member on both sides, so the trees stay alike.
          std::string name = Text();
          JsonValue member;
          Json memberJson;
          Make(depth - 1, member, memberJson);
          value[name] = std::move(member);
          json[name] = std::move(memberJson);
        }
        return;
      }
    }
  }

 private:
  // Gives 0 to n - 1; n must be positive, since a remainder by zero is undefined.
  int Below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  double Number() {
    switch (Below(5)) {
      case 0:
        // Whole numbers from -1000 to 1000, which AsHeld turns into integers.
        return Below(2001) - 1000;
      case 1: {
        // Values around the point where writing switches between integer and floating point.
        // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal rounds to 2^53.
        const double edges[] = {9223372036854775808.0, -9223372036854775808.0,
                                9223372036854774784.0, 9007199254740993.0, -0.0, 1e300};
        // The 6 is the length of edges and has to change with it.
        return edges[Below(6)];
      }
      case 2:
        // Multiples of 1/64 from -1562.5 to 1562.5. They are exact in binary, and some are whole:
        // 128 / 64.0 gives 2 and takes the integer form.
        return (Below(200001) - 100000) / 64.0;
      default: {
        // Any bit pattern: NaNs, infinities, subnormals and everything between.
        std::uint64_t bits = (static_cast<std::uint64_t>(random_()) << 32) | random_();
        double d;
        // Copying the bytes is the defined way to view an integer's bits as a double; reading
        // through a cast pointer would break the aliasing rules.
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
    }
  }

  std::string Text() {
    static const char* const kPieces[] = {
        "a", "Zel", " ", "\"", "\\", "/", "\x7F", "\n", "\t", "\b", "\f", "\r",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
    std::string text;
    int pieces = Below(8);
    for (int i = 0; i < pieces; ++i) {
      // A quarter of the pieces are control bytes, NUL included, and a quarter are single bytes
      // from 0x80 to 0xFF, which mostly break the UTF-8. The remaining half are whole pieces from
      // the table. Neighbouring bytes may still happen to form a valid sequence.
      int kind = Below(4);
      if (kind == 0) {
        text.push_back(static_cast<char>(Below(0x20)));
      } else if (kind == 1) {
        text.push_back(static_cast<char>(0x80 + Below(0x80)));
      } else {
        text += kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
      }
    }
    return text;
  }

  // Every choice in the tree draws from this one generator, so the order of draws decides the
  // tree. An added or moved draw changes what an existing seed produces.
  std::mt19937 random_;
};

TEST(JsonValueText, RandomTreesWriteTheSameBytesAsNlohmann) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    TreePair pair(seed);
    JsonValue value;
    Json json;
    pair.Make(4, value, json);
    // Text would give "<null>" here while nlohmann dumps "null". This skips just trees whose root
    // is null; nulls further down are still compared.
    if (value.IsNull()) continue;  // a null handle has no text
    // Stops at the first mismatch, and the printed seed is enough to build that tree again.
    ASSERT_EQ(Text(value), Dumped(json)) << "seed " << seed;
  }
}

struct ParseFailureCase {
  const char* label;
  std::string text;
};

TEST(JsonValueParse, FailuresLeaveANodeOfKindNull) {
  const ParseFailureCase cases[] = {
      {"unclosed object", "{"},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", R"({"a":1,})"},
      {"block comment", "/* c */ 1"},
      {"line comment", "1 // c"},
      {"text after the value", "[1] x"},
      {"single quotes", "'a'"},
      {"bare word", "nul"},
      {"unquoted name", "{a:1}"},
      {"raw control character", "\"a\nb\""},
      {"invalid utf-8", "\"a\xFF\""},
      {"number beyond double", "1e400"},
      {"nested number beyond double", R"({"a":[-1e400]})"},
      {"blank only", "   "},
  };
  for (const auto& c : cases) {
    // Starts from a number so that a failed parse also has to drop the old content. What remains
    // must be a real node: not a null handle, written as "null", of size 0 and unequal to
    // JsonValue().
    JsonValue value(42);
    EXPECT_FALSE(value.Parse(c.text)) << c.label;
    EXPECT_FALSE(value.IsNull()) << c.label;
    EXPECT_EQ(Text(value), "null") << c.label;
    EXPECT_EQ(value.Size(), 0) << c.label;
    EXPECT_NE(value, JsonValue()) << c.label;
  }
}

TEST(JsonValueParse, EmptyTextGivesANullValue) {
  JsonValue value(42);
  // Empty text differs from blank text: the "   " row above leaves a kind-null node, whereas ""
  // leaves a null handle. A null DualString acts like the empty one, and the value is set to 1 in
  // between so there is something to clear.
  EXPECT_FALSE(value.Parse(""));
  EXPECT_TRUE(value.IsNull());
  value = 1;
  EXPECT_FALSE(value.Parse(DualString()));
  EXPECT_TRUE(value.IsNull());
}

TEST(JsonValueParse, NullsInsideAreNullHandles) {
  JsonValue value = Parsed("[1, null]");
  EXPECT_TRUE(value.IsArray());
  EXPECT_EQ(value.Size(), 2);
  EXPECT_TRUE(value.At(1).IsNull());
  JsonValue object = Parsed(R"({"a": null})");
  // GetMember gives a null value both for a missing member and for one that holds null, so
  // HasMember is what tells them apart.
  EXPECT_TRUE(object.HasMember("a"));
  EXPECT_TRUE(object.GetMember("a").IsNull());
  // At the top level null becomes a node of its own, unlike the nulls inside containers above.
  JsonValue top = Parsed("null");
  EXPECT_FALSE(top.IsNull());
}

TEST(JsonValueParse, RepeatedNameKeepsTheLastValue) {
  // The last value wins in both directions: a later null replaces [1], and a later object replaces
  // null.
  EXPECT_EQ(Compact(Parsed(R"({"a": [1], "b": 0, "a": null})")), R"({"a":null,"b":0})");
  EXPECT_EQ(Compact(Parsed(R"({"a": null, "a": {"c": 2}})")), R"({"a":{"c":2}})");
}

TEST(JsonValueParse, KindsAndNumbers) {
  JsonValue value = Parsed(R"({"i": -7, "u": 18446744073709551615, "f": 0.5, "t": true,
                               "s": "x", "e": [], "o": {}})");
  EXPECT_EQ(value.GetMember("i").AsInt(), -7);
  // The largest u64 does not fit in i64 and is held as a double, where it rounds to 2^64, as the
  // literal on the right does.
  EXPECT_DOUBLE_EQ(value.GetMember("u").AsDouble(), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(value.GetMember("f").AsDouble(), 0.5);
  // Kinds count in comparison: true differs from 1, even though AsDouble reads true as 1.0.
  EXPECT_NE(value.GetMember("t"), JsonValue(1));
  EXPECT_EQ(value.GetMember("t"), JsonValue(true));
  EXPECT_EQ(value.GetMember("s").AsString(), "x");
  EXPECT_TRUE(value.GetMember("e").IsArray());
  EXPECT_FALSE(value.GetMember("o").IsArray());
  EXPECT_EQ(Compact(value.GetMember("o")), "{}");
}

// Puts a 1 in the middle, so Nested(2, "[", "]") is [[1]]. An opening such as {"a": needs that
// value to be complete JSON.
std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonValueParse, NestingDeeperThanTheLimitIsRefused) {
  // The limit is inclusive: exactly this many levels must parse, and one more must fail.
  const int limit = JsonValue::kMaxParseDepth;
  JsonValue arrays;
  ASSERT_TRUE(arrays.Parse(Nested(limit, "[", "]")));
  JsonValue objects;
  ASSERT_TRUE(objects.Parse(Nested(limit, R"({"a":)", "}")));

  // The deepest values parse, copy, compare, write and free like any other.
  JsonValue copy(objects);
  EXPECT_EQ(copy, objects);
  JsonValue reread;
  ASSERT_TRUE(reread.Parse(objects.ToText()));
  EXPECT_EQ(reread, objects);

  // The two texts of 200000 brackets are never closed, and the call must still return with a
  // kind-null node. In the last text the string holds one backslash and ends at the next quote, so
  // the brackets after it count: the outer array plus limit more is one level too many.
  for (const std::string& text :
       {Nested(limit + 1, "[", "]"), Nested(limit + 1, R"({"a":)", "}"),
        std::string(200000, '['), std::string(200000, '{'),
        // An escaped backslash ends before the quote, which closes the string.
        "[\"\\\\\"," + Nested(limit, "[", "]") + "]"}) {
    JsonValue value(1);
    EXPECT_FALSE(value.Parse(text)) << text.size();
    EXPECT_FALSE(value.IsNull());
    EXPECT_EQ(Text(value), "null");
  }
}

TEST(JsonValueParse, BracketsInsideStringsDoNotCountAsNesting) {
  std::string brackets(2000, '[');
  JsonValue value;
  // The second string begins with an escaped quote, which must not be taken for its end, or the
  // brackets after it would count as nesting.
  ASSERT_TRUE(value.Parse("[\"" + brackets + "\", \"\\\"" + brackets + "\"]"));
  EXPECT_EQ(value.At(0).AsString(), brackets);
  EXPECT_EQ(value.At(1).AsString(), "\"" + brackets);
}

TEST(JsonValueIndex, CreatingMemberOfNullValue) {
  JsonValue value;
  EXPECT_TRUE(value.GetMember("a").IsNull());
  EXPECT_TRUE(value.IsNull());
  // The address shows that a failed lookup returns the shared JsonValue::Null and creates nothing.
  // Indexing, on the next line, does create the member and turns the null value into an object.
  EXPECT_EQ(&value.GetMember("a"), &JsonValue::Null);
  value["a"];
  EXPECT_EQ(Compact(value), R"({"a":null})");
  value[L"\u00e4"] = 1;
  value[DualString("d")] = "x";
  EXPECT_EQ(Compact(value), "{\"a\":null,\"d\":\"x\",\"\xC3\xA4\":1}");
}

TEST(JsonValueIndex, OutOfRangeIndexAppendsOneElement) {
  JsonValue value = Parsed("[1, 2]");
  // The new element lands at index 2, the next free place, not at 3: the gap is not filled. That
  // is why At(3) below still finds nothing. Negative indexes append in the same way.
  JsonValue& created = value[3];
  EXPECT_TRUE(created.IsNull());
  EXPECT_EQ(Compact(value), "[1,2,null]");
  EXPECT_EQ(&value.At(3), &JsonValue::Null);
  value[-1] = 4;
  EXPECT_EQ(Compact(value), "[1,2,null,4]");
  value[0] = "first";
  EXPECT_EQ(Compact(value), R"(["first",2,null,4])");

  JsonValue empty;
  empty[5] = 9;
  EXPECT_EQ(empty.Size(), 1);
  EXPECT_EQ(Compact(empty), "[9]");
}

TEST(JsonValueIndex, AtReadsOnlyElements) {
  JsonValue value = Parsed("[10, 20]");
  EXPECT_EQ(value.At(1).AsInt(), 20);
  EXPECT_TRUE(value.At(-1).IsNull());
  EXPECT_TRUE(value.At(2).IsNull());
  JsonValue object = Parsed(R"({"a": 1})");
  EXPECT_TRUE(object.At(0).IsNull());
}

struct RemoveCase {
  const char* label;
  std::string before;
  bool first;  // RemoveFirst, else RemoveMember("x")
  int result;
  std::string after;  // "<null>" for a null handle
};

// A value without any members or elements ends as a null handle, whether the call emptied it or it
// held none to begin with, as with "abc" or 5. One that still has content keeps it, even when the
// call does not suit its kind, like RemoveFirst on an object.
TEST(JsonValueRemove, TableIncludingNulling) {
  const RemoveCase cases[] = {
      {"member of a string", R"("abc")", false, 0, "<null>"},
      {"member of a number", "5", false, 0, "<null>"},
      {"member of an empty object", "{}", false, 0, "<null>"},
      {"last member", R"({"x": 1})", false, 1, "<null>"},
      {"one of two members", R"({"x": 1, "y": 2})", false, 1, R"({"y":2})"},
      {"missing member", R"({"y": 2})", false, 0, R"({"y":2})"},
      {"first of one", "[1]", true, 1, "<null>"},
      {"first of two", "[[1], 2]", true, 1, "[2]"},
      {"first of a bool", "true", true, 0, "<null>"},
      {"first of an empty array", "[]", true, 0, "<null>"},
      {"first of an object", R"({"a": 1})", true, 0, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    JsonValue value = Parsed(c.before);
    int result = c.first ? value.RemoveFirst() : (value.RemoveMember("x") ? 1 : 0);
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(Compact(value), c.after) << c.label;
    EXPECT_EQ(value.IsNull(), c.after == "<null>") << c.label;
  }
}

struct CompareCase {
  const char* label;
  JsonValue a;
  JsonValue b;
  int sign;
};

// Parsing "null" yields a real node of kind null; a default-constructed JsonValue would be a null
// handle instead.
JsonValue KindNullNode() {
  JsonValue value;
  value.Parse("null");
  return value;
}

TEST(JsonValueCompare, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Strings order by length before content, so "zz" comes before "aaa". Bytes compare as unsigned:
  // C3 is 195 and follows b, which is 98, whereas a signed char would reverse that. NaN equals
  // itself and sorts after the numbers, unlike in plain floating-point comparison, where it is
  // unordered.
  const CompareCase cases[] = {
      {"equal numbers", JsonValue(1.5), JsonValue(1.5), 0},
      {"number and bool", JsonValue(1), JsonValue(true), -1},
      {"empty string and kind-null node", JsonValue(""), KindNullNode(), 1},
      {"null handle first", JsonValue(), JsonValue(0), -1},
      {"two null handles", JsonValue(), JsonValue(), 0},
      {"inexact sum", JsonValue(0.1 + 0.2), JsonValue(0.3), 1},
      {"small positive difference", JsonValue(0.5), JsonValue(0), 1},
      {"small negative difference", JsonValue(0), JsonValue(0.5), -1},
      // Differences beyond the int range must keep their sign.
      {"3e9 above 0", JsonValue(3e9), JsonValue(0), 1},
      {"0 below 3e9", JsonValue(0), JsonValue(3e9), -1},
      {"2^31 apart", JsonValue(2147483648.0), JsonValue(0), 1},
      {"1e300 above -1e300", JsonValue(1e300), JsonValue(-1e300), 1},
      {"-1e300 below 1e300", JsonValue(-1e300), JsonValue(1e300), -1},
      {"infinities", JsonValue(-INFINITY), JsonValue(INFINITY), -1},
      {"nan equals a nan", JsonValue(nan), JsonValue(nan), 0},
      {"nan after numbers", JsonValue(nan), JsonValue(1e300), 1},
      {"strings by length first", JsonValue("zz"), JsonValue("aaa"), -1},
      {"strings by bytes", JsonValue("ab"), JsonValue("ba"), -1},
      {"high byte after ascii", JsonValue("a\xC3"), JsonValue("ab"), 1},
      {"equal objects", Parsed(R"({"a":[1,{"b":null}]})"), Parsed(R"({"a":[1,{"b":null}]})"), 0},
      {"object names differ", Parsed(R"({"a":1})"), Parsed(R"({"b":1})"), -1},
      {"object values differ", Parsed(R"({"a":2})"), Parsed(R"({"a":1})"), 1},
      {"member counts differ", Parsed(R"({"a":1})"), Parsed(R"({"a":1,"b":1})"), -1},
      {"null member before a number", Parsed(R"({"a":null,"b":1})"), Parsed(R"({"a":0,"b":1})"), -1},
      {"arrays equal", Parsed("[1,\"x\",[true]]"), Parsed("[1,\"x\",[true]]"), 0},
      {"array order", Parsed("[1,2]"), Parsed("[2,1]"), -1},
      {"array lengths", Parsed("[1,2,3]"), Parsed("[1,2]"), 1},
      {"empty array and empty object", Parsed("[]"), Parsed("{}"), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignOf(c.a.Compare(c.b)), c.sign) << c.label;
    // Swapping the operands must flip the sign, so one row covers both orders.
    EXPECT_EQ(SignOf(c.b.Compare(c.a)), -c.sign) << c.label;
    EXPECT_EQ(c.a == c.b, c.sign == 0) << c.label;
    EXPECT_EQ(c.a != c.b, c.sign != 0) << c.label;
  }
}

TEST(JsonValueCompare, NumberResultsAreUnitSigns) {
  EXPECT_EQ(JsonValue(1e300).Compare(JsonValue(0)), 1);
  EXPECT_EQ(JsonValue(0).Compare(JsonValue(5e9)), -1);
  EXPECT_EQ(JsonValue(7).Compare(JsonValue(7)), 0);
}

TEST(JsonValueFind, Cases) {
  EXPECT_EQ(Parsed(R"(["x", "y"])").Find("y").AsInt(), 1);
  // A miss in an array is the number -1, not a null value. A miss in an empty object or a null
  // handle gives a null handle, so callers have to know which kind they searched.
  JsonValue missing = Parsed(R"(["x"])").Find("z");
  EXPECT_FALSE(missing.IsNull());
  EXPECT_EQ(missing.AsInt(), -1);
  EXPECT_EQ(Parsed(R"({"k": "y"})").Find("y").AsString(), "k");
  // In an object the search also matches member names, and the result is the name in either case:
  // "k" when the value matched above, "y" when the name itself did.
  EXPECT_EQ(Parsed(R"({"y": 5})").Find("y").AsString(), "y");
  EXPECT_TRUE(Parsed("{}").Find("y").IsNull());
  EXPECT_TRUE(JsonValue().Find("y").IsNull());
  EXPECT_EQ(Parsed("[1, [2]]").Find(Parsed("[2]")).AsInt(), 1);
}

TEST(JsonValueInsert, Cases) {
  JsonValue value = Parsed("[1]");
  // With true as the last argument a value already present is refused: the result is -1 and the
  // array stays as it was. Otherwise the result is the index actually used, so 9 on a one-element
  // array appends and returns 1, and -4 on three elements returns 3.
  EXPECT_EQ(value.Insert(1, 0, true), -1);
  EXPECT_EQ(Compact(value), "[1]");
  EXPECT_EQ(value.Insert(3, 9, true), 1);
  EXPECT_EQ(Compact(value), "[1,3]");
  EXPECT_EQ(value.Insert(2, 1, false), 1);
  EXPECT_EQ(value.Insert(1, -4, false), 3);
  EXPECT_EQ(Compact(value), "[1,2,3,1]");

  JsonValue fromNull;
  EXPECT_EQ(fromNull.Insert("a", 7, true), 0);
  EXPECT_EQ(Compact(fromNull), R"(["a"])");

  // An element of the value itself is copied before the vector grows.
  JsonValue self = Parsed(R"([{"big": [1, 2, 3]}])");
  for (int i = 0; i < 20; ++i) self.Insert(self.At(0), 0, false);
  EXPECT_EQ(self.Size(), 21);
  EXPECT_EQ(self.At(20), Parsed(R"({"big": [1, 2, 3]})"));
}

TEST(JsonValueMerge, Cases) {
  JsonValue target = Parsed(R"({"a": 0})");
  // False reports that an existing member was kept, here a. Members without a clash are added all
  // the same, so b arrives even though the call returns false.
  EXPECT_FALSE(target.Merge(Parsed(R"({"a": 1, "b": 2})"), false));
  EXPECT_EQ(Compact(target), R"({"a":0,"b":2})");
  EXPECT_TRUE(target.Merge(Parsed(R"({"a": 1, "b": 2})"), true));
  EXPECT_EQ(Compact(target), R"({"a":1,"b":2})");

  EXPECT_TRUE(target.Merge(JsonValue(), false));
  EXPECT_EQ(Compact(target), R"({"a":1,"b":2})");

  JsonValue empty;
  JsonValue source = Parsed(R"({"n": {"m": 1}})");
  EXPECT_TRUE(empty.Merge(source, false));
  // The merged members must be deep copies: writing 2 through the target may not show up in the
  // source.
  empty["n"]["m"] = 2;
  EXPECT_EQ(source.GetMember("n").GetMember("m").AsInt(), 1);
}

TEST(JsonValueMerge, OtherIsLeftUnchanged) {
  for (const std::string& text : {std::string("5"), std::string("[]"), std::string("[1]"),
                                  std::string(R"("s")"), std::string("true"),
                                  std::string(R"({"b": [1]})")}) {
    JsonValue other = Parsed(text);
    const std::string before = Text(other);
    const bool wasArray = other.IsArray();
    JsonValue target = Parsed(R"({"a": 0})");
    // The result is ignored because many of these sources are not objects; what matters is that
    // reading them does not convert them.
    target.Merge(other, true);
    EXPECT_EQ(Text(other), before) << text;
    EXPECT_EQ(other.IsArray(), wasArray) << text;
  }
}

TEST(JsonValueMerge, OtherInsideThisValue) {
  JsonValue value = Parsed(R"({"a": {"a": 1, "b": [2]}})");
  // The member being overwritten is the source itself, so its content has to be secured before the
  // old a goes away.
  EXPECT_TRUE(value.Merge(value.GetMember("a"), true));
  EXPECT_EQ(Compact(value), R"({"a":1,"b":[2]})");

  JsonValue outer = Parsed(R"({"a": {"x": 1}})");
  // The target lies inside the source. The inner a must be the state before the merge, {"x":1},
  // placed next to the existing x; following the live value would make it contain itself.
  EXPECT_TRUE(outer["a"].Merge(outer, true));
  EXPECT_EQ(Compact(outer), R"({"a":{"a":{"x":1},"x":1}})");

  JsonValue same = Parsed(R"({"a": 1})");
  EXPECT_FALSE(same.Merge(same, false));
  EXPECT_TRUE(same.Merge(same, true));
  EXPECT_EQ(Compact(same), R"({"a":1})");
}

TEST(JsonValuePath, Cases) {
  JsonValue value = Parsed(R"({"a": {"b.c": 1, "b": {"c": 2}}, "x": 3, ".b": 4})");
  // After the first name the rest of the path is looked up as one name, so "a.b.c" finds the
  // member "b.c" with 1, not the c inside b with 2. Leading dots are skipped, but a second dot
  // after a name stays part of the rest.
  EXPECT_EQ(value.GetPath("a.b.c").AsInt(), 1);
  EXPECT_EQ(value.GetPath("x").AsInt(), 3);
  EXPECT_EQ(value.GetPath("..x").AsInt(), 3);
  EXPECT_EQ(value.GetPath("a..b.c").AsInt(), 0);  // the member ".b.c" of a
  EXPECT_EQ(&value.GetPath(""), &JsonValue::Null);
  EXPECT_EQ(&value.GetPath("..."), &JsonValue::Null);
  EXPECT_EQ(&value.GetPath("missing.b"), &JsonValue::Null);

  EXPECT_EQ(&value.GetOrCreatePath(""), &value);
  EXPECT_EQ(&value.GetOrCreatePath(".."), &value);
  // Creation splits the path the same way: n gets a single member named "p.q", with no object p in
  // between.
  value.GetOrCreatePath("n.p.q") = 5;
  EXPECT_EQ(value.GetMember("n").GetMember("p.q").AsInt(), 5);
  EXPECT_EQ(&value.GetOrCreatePath("x"), &value.GetMember("x"));
}

TEST(JsonValueCopy, DeepCopiesAreIndependent) {
  JsonValue original = Parsed(R"({"list": [1, {"k": "v"}], "n": 1})");
  JsonValue copy(original);
  copy["list"][1]["k"] = "changed";
  copy["list"][0] = 2;
  copy["n"].Reset();
  EXPECT_EQ(Compact(original), R"({"list":[1,{"k":"v"}],"n":1})");

  JsonValue assigned;
  assigned = original;
  // Changes the original this time, to show that independence holds in both directions and for
  // assignment as well as construction.
  original["list"].RemoveFirst();
  EXPECT_EQ(assigned.GetMember("list").Size(), 2);

  JsonValue fromNull(JsonValue::Null);
  EXPECT_TRUE(fromNull.IsNull());
}

TEST(JsonValueAssign, MoveFromInsideItself) {
  JsonValue value = Parsed(R"({"a": {"x": [1, 2]}, "b": 3})");
  // The source is part of the tree that the assignment discards, so it must be taken out before
  // the old content is freed. The same applies one level deeper below, where [1,2] gives up its
  // element 2.
  value = std::move(value["a"]);
  EXPECT_EQ(Compact(value), R"({"x":[1,2]})");
  value = std::move(value["x"][1]);
  EXPECT_EQ(Text(value), "2");

  JsonValue list = Parsed(R"([[1], [2]])");
  list = std::move(list[1]);
  EXPECT_EQ(Compact(list), "[2]");
}

TEST(JsonValueAssign, SelfMoveAndSelfCopyKeepTheValue) {
  JsonValue value = Parsed(R"({"a": [1]})");
  JsonValue& alias = value;
  value = std::move(alias);
  EXPECT_EQ(Compact(value), R"({"a":[1]})");
  value = alias;
  EXPECT_EQ(Compact(value), R"({"a":[1]})");
  // Copying from its own child is the same hazard without a move: the child has to be copied
  // before the old object is released.
  value = value["a"];
  EXPECT_EQ(Compact(value), "[1]");
}

TEST(JsonValueAssign, MoveLeavesSourceNull) {
  JsonValue source("text");
  JsonValue target(1);
  target = std::move(source);
  EXPECT_TRUE(source.IsNull());  // NOLINT: checking the moved-from state
  EXPECT_EQ(target.AsString(), "text");
  target = JsonValue();
  EXPECT_TRUE(target.IsNull());
}

struct BoolCase {
  const char* label;
  JsonValue value;
  bool expected;
};

TEST(JsonValueRead, AsBoolTable) {
  // Strings count as true when they are not empty, whatever they say, so "0" and "false" are true.
  // 0.5 is true because the number is not cut to an integer first, and [0] because it has an
  // element.
  const BoolCase cases[] = {
      {"string 0", JsonValue("0"), true},
      {"string false", JsonValue("false"), true},
      {"empty string", JsonValue(""), false},
      {"number 0", JsonValue(0), false},
      {"number 0.5", JsonValue(0.5), true},
      {"empty array", Parsed("[]"), false},
      {"array of 0", Parsed("[0]"), true},
      {"empty object", Parsed("{}"), false},
      {"false", JsonValue(false), false},
      {"true", JsonValue(true), true},
      {"null handle", JsonValue(), false},
      {"kind-null node", KindNullNode(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.AsBool(), c.expected) << c.label;
    EXPECT_EQ(!c.value, !c.expected) << c.label;
  }
}

TEST(JsonValueRead, NumbersAndStrings) {
  // Fractions are cut toward zero, and values too large for the type stop at its limit. NaN has no
  // nearest integer and reads as 0. Strings are not parsed as numbers: "12" reads as 0.0.
  EXPECT_EQ(JsonValue(-3.9).AsInt(), -3);
  EXPECT_EQ(JsonValue(3.9).AsInt64(), 3);
  EXPECT_EQ(JsonValue(1e300).AsInt64(), std::numeric_limits<i64>::max());
  EXPECT_EQ(JsonValue(-1e300).AsInt(), std::numeric_limits<i32>::min());
  EXPECT_EQ(JsonValue(std::nan("")).AsInt64(), 0);
  EXPECT_EQ(JsonValue(u64(1) << 40).AsInt64(), i64(1) << 40);
  EXPECT_EQ(JsonValue(true).AsDouble(), 1.0);
  EXPECT_EQ(JsonValue("12").AsDouble(), 0.0);

  // A null string marks a null handle, while a value of another kind, such as 5, gives an empty
  // string that is not null.
  EXPECT_TRUE(JsonValue().GetString().IsNull());
  EXPECT_EQ(JsonValue(5).GetString(), DualString(""));
  EXPECT_FALSE(JsonValue(5).GetString().IsNull());
  EXPECT_EQ(JsonValue(L"w\u00e4").AsString(), "w\xC3\xA4");
  EXPECT_EQ(JsonValue(std::wstring(L"w")).GetString(), DualString("w"));
  EXPECT_EQ(JsonValue(DualString()).AsString(), "");
  EXPECT_FALSE(JsonValue(static_cast<const char*>(nullptr)).IsNull());
  EXPECT_EQ(Parsed("[1]").AsString(), "");
  DualString out("old");
  JsonValue("new").AsDualString(out);
  EXPECT_EQ(out, DualString("new"));
}

TEST(JsonValueRead, KeysAndHelpers) {
  // An object without members gives a null handle here, not an empty array.
  EXPECT_TRUE(Parsed("{}").GetKeys().IsNull());
  EXPECT_TRUE(JsonValue().GetKeys().IsNull());
  JsonValue object = Parsed(R"({"b": 1, "a": 2})");
  EXPECT_EQ(Compact(object.GetKeys()), R"(["a","b"])");
  std::set<DualString> names = GetJsonKeySet(object);
  EXPECT_EQ(names, (std::set<DualString>{"a", "b"}));

  // There is one entry per element, so positions match: the number gives a string that is not
  // null, and the null element gives a null one. An object also yields as many entries as it has
  // members, the first of them null here.
  std::vector<DualString> strings = JsonArrayToStrings(Parsed(R"(["x", 1, null])"));
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings[0], DualString("x"));
  EXPECT_FALSE(strings[1].IsNull());
  EXPECT_TRUE(strings[2].IsNull());
  std::vector<DualString> fromObject = JsonArrayToStrings(object);
  ASSERT_EQ(fromObject.size(), 2u);
  EXPECT_TRUE(fromObject[0].IsNull());
}

TEST(JsonValueRead, SetStringAndEmptyObject) {
  JsonValue value = Parsed(R"({"a": [1]})");
  value.SetString("s");
  EXPECT_EQ(Text(value), R"("s")");
  value.SetEmptyObject();
  EXPECT_EQ(Text(value), "{}");
  EXPECT_EQ(value.Size(), 0);
  EXPECT_FALSE(value.IsNull());
}

}  // namespace
}  // namespace zel
