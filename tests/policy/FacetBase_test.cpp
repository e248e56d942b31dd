/*
 * Checks how a facet switches between viewing a caller's JSON value and owning a copy of it, and
 * how merging treats the data held. The tests compare addresses as well as contents, because a
 * copy equals its source and only the address tells them apart.
 */
#include "policy/FacetBase.h"

#include <gtest/gtest.h>

#include "policy/FacetProduct.h"
#include "tests/policy/ParseJson.h"

namespace zel {
namespace {

using test::ParseJson;

TEST(FacetBase, OwnWithoutValueKeepsWhatIsHeld) {
  Facet::Product facet;
  EXPECT_TRUE(facet.GetData().IsNull());
  // The address shows that nothing is held; IsNull() alone would also be true for an owned null
  // value.
  EXPECT_EQ(&facet.GetData(), &JsonValue::Null);

  facet.SetData(nullptr, true);  // nothing held: a new owned null value
  EXPECT_TRUE(facet.OwnsData());
  EXPECT_NE(&facet.GetData(), &JsonValue::Null);

  JsonValue outside = ParseJson(R"({"a":1})");
  facet.SetData(&outside, false);
  EXPECT_FALSE(facet.OwnsData());
  facet.SetData(nullptr, true);  // a view stays a view
  EXPECT_FALSE(facet.OwnsData());
  EXPECT_EQ(&facet.GetData(), &outside);
  // Writes through a view land in the caller's object, so "b" appears in outside.
  facet.GetMutableData()["b"] = JsonValue(2);
  EXPECT_EQ(outside.GetMember("b").AsInt(), 2);
}

TEST(FacetBase, OwnWithValueCopiesAndLeavesAViewedObjectAlone) {
  JsonValue outside = ParseJson(R"({"a":1})");
  Facet::Product facet;
  facet.SetData(&outside, false);
  facet.SetData(&outside, true);
  EXPECT_TRUE(facet.OwnsData());
  EXPECT_NE(&facet.GetData(), &outside);
  facet.GetMutableData()["a"] = JsonValue(5);
  EXPECT_EQ(outside.GetMember("a").AsInt(), 1);

  // A copy of a value inside the owned object itself.
  JsonValue nested = ParseJson(R"({"inner":{"x":"y"}})");
  facet.SetData(&nested, true);
  JsonValue* inner = const_cast<JsonValue*>(&facet.GetData().GetMember("inner"));
  // inner points into the facet's own copy, which this call replaces, so the new copy must be made
  // before the old value is destroyed.
  facet.SetData(inner, true);
  EXPECT_EQ(facet.GetData().GetMember("x").AsString(), "y");

  // Back to a view: the owned copy goes, the viewed object is the one seen.
  facet.SetData(&outside, false);
  EXPECT_EQ(&facet.GetData(), &outside);
  facet.SetData(nullptr, false);
  EXPECT_TRUE(facet.GetData().IsNull());
  EXPECT_EQ(outside.GetMember("a").AsInt(), 1);
}

TEST(FacetBase, MergedDataAddsOnlyMissingMembersOfATruthyExtra) {
  JsonValue data = ParseJson(R"({"a":1,"b":2})");
  Facet::Product facet;
  facet.SetData(&data, false);
  JsonValue merged = facet.GetMergedData(ParseJson(R"({"b":9,"c":3})"));
  // On a clash the held value wins: "b" stays 2 rather than 9, while "c" is added to the result
  // only.
  EXPECT_EQ(merged.GetMember("b").AsInt(), 2);
  EXPECT_EQ(merged.GetMember("c").AsInt(), 3);
  EXPECT_FALSE(data.HasMember("c"));
  EXPECT_EQ(facet.GetMergedData(JsonValue()), data);
  EXPECT_EQ(facet.GetMergedData(ParseJson("{}")), data);
}

}  // namespace
}  // namespace zel
