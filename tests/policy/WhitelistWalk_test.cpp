/*
 * Checks what FacetFilterData makes of an event under one or more white lists: the output object
 * and the number Filter returns. Most tests load lists through Add, then pass an event's members
 * to Walk or WalkValue, which wrap them with Event and run Filter on the shared data_. Walk gives
 * text and the count, WalkValue the JSON value. A dropped event leaves the output null, so "null"
 * and a null JsonValue both mean that nothing passed. The last two tests skip the walk and call
 * FilterCondition directly on operands and conditions.
 */
#include "policy/WhitelistWalk.h"

#include <gtest/gtest.h>

#include <string>

#include "policy/FacetFilterData.h"
#include "policy/FilterCondition.h"
#include "tests/policy/FilterFixture.h"

namespace zel {
namespace {

using test::ParseJson;
using test::Whitelist;

// GoogleTest builds a new fixture object for each TEST_F, so the lists and caches in data_ start
// afresh in every test.
class WalkTest : public test::FilterFixture {
 protected:
  // Adds to the lists already loaded, so tests call it repeatedly to see several lists act on one
  // event. A failed ASSERT_EQ returns from Add alone; the calling test still runs on.
  void Add(const std::string& whitelist) {
    bool moved = false;
    ASSERT_EQ(data_.AddWhitelist(ParseJson(whitelist), FilePath(L"fixture.json"), moved), 0)
        << whitelist;
  }
  // The walk's output, as JSON text ("null" when dropped), and its count.
  std::string Walk(const std::string& eventMembers, u32 flags = 0, int* count = nullptr) {
    // Starts null and stays so when the event is dropped; the callers rely on that to tell a
    // dropped event from a passed one.
    JsonValue out;
    int total = data_.Filter(Event(eventMembers), out, flags);
    if (count) *count = total;
    return out.IsNull() ? "null" : out.ToText().ToString();
  }
  // For tests that look at single members or compare whole values. The count is discarded; use
  // Walk or data_.Filter where it matters.
  JsonValue WalkValue(const std::string& eventMembers, u32 flags = 0) {
    JsonValue out;
    data_.Filter(Event(eventMembers), out, flags);
    return out;
  }

  FacetFilterData data_;
};

TEST_F(WalkTest, RuleKeepsMatchingAttributesAndAddsWhatEveryEventNeeds) {
  Add(Whitelist(R"({"feature": [{"output": {"feature_name": "A.*"}}]})", "col-1", "dash-1"));
  JsonValue out = WalkValue(R"({"facets": ["feature"], "feature_name": "Alpha",
      "feature_secret": "s", "status": "ok", "session_id": "S", "_pid": 7, "other": 1})");
  JsonValue expected = ParseJson(R"({"feature_name": "Alpha", "status": "ok", "session_id": "S",
      "_pid": 7, "facets": ["feature", "experiment", "product"],
      "experiment_dashboard_id": ["dash-1"], "experiment_collection_id": ["col-1"],
      "product_line_name": "Studio", "product_release_id": "2024", "product_master_id": "M1",
      "product_build_id": "B7"})");
  // "product" is not listed by this event: its members stay out.
  out.RemoveMember("product_line_name");
  EXPECT_EQ(WalkValue(R"({"facets": ["feature"], "feature_name": "Alpha",
      "status": "ok", "session_id": "S", "_pid": 7})")
                .HasMember("product_line_name"),
            false);
  expected = ParseJson(R"({"feature_name": "Alpha", "status": "ok", "session_id": "S",
      "_pid": 7, "facets": ["feature", "experiment"],
      "experiment_dashboard_id": ["dash-1"], "experiment_collection_id": ["col-1"]})");
  // The whole object is compared, so feature_secret, which no rule names, and other, which belongs
  // to no listed facet, must both be gone.
  EXPECT_EQ(WalkValue(R"({"facets": ["feature"], "feature_name": "Alpha", "feature_secret": "s",
      "status": "ok", "session_id": "S", "_pid": 7, "other": 1})"),
            expected);
  // -2 is neither the 0 expected here nor the -1 for no list loaded, so a count that was never
  // written would show.
  int count = -2;
  // "beta" fails "A.*", and status alone does not save the event: the standard members come along
  // when a rule has passed something.
  EXPECT_EQ(Walk(R"({"facets": ["feature"], "feature_name": "beta", "status": "ok"})", 0, &count),
            "null");
  EXPECT_EQ(count, 0);
}

TEST_F(WalkTest, StandardMembersAndTheProductAndUserFacets) {
  Add(Whitelist(R"({"feature": ".*"})"));
  JsonValue out = WalkValue(R"({"facets": ["feature", "product", "user"], "feature_x": 1,
      "status": "s", "duration": 2, "type": "t", "scope": "sc", "parent_id": "p",
      "provider_name": "pn", "user_id": "u", "src_service_name": "ssn", "src_service_id": "ssi",
      "dst_service_name": "dsn", "session_id": "S", "user_locale": "en", "_x": {"y": 1},
      "unlisted": 3})");
  for (const char* name : {"status", "duration", "type", "scope", "parent_id", "provider_name",
                           "user_id", "src_service_name", "src_service_id", "dst_service_name",
                           "session_id", "user_locale", "_x", "product_line_name",
                           "product_build_id", "feature_x"}) {
    // feature_x passes by the rule, the rest without one. The product members are not in the JSON
    // above; they appear because the event lists the "product" facet.
    EXPECT_TRUE(out.HasMember(name)) << name;
  }
  EXPECT_FALSE(out.HasMember("unlisted"));
  EXPECT_EQ(out.GetMember("facets"),
            ParseJson(R"(["feature", "experiment", "product", "user"])"));
}

TEST_F(WalkTest, DotStarRulesPassEveryAttributeOfTheFacet) {
  Add(Whitelist(R"({"feature": ".*"})"));
  // A plain ".*" in place of a rule array takes featureB too, although no underscore follows the
  // facet name, and keeps its object value whole.
  JsonValue out = WalkValue(R"({"facets": ["feature"], "feature_a": "1", "featureB": {"x": 1},
      "other_c": "3"})");
  EXPECT_EQ(out.GetMember("feature_a").AsString(), "1");
  EXPECT_EQ(out.GetMember("featureB"), ParseJson(R"({"x": 1})"));
  EXPECT_FALSE(out.HasMember("other_c"));
}

TEST_F(WalkTest, FirstRuleThatPassesWins) {
  // Each rule selects a different attribute, so the members of the output tell which rule was
  // applied.
  Add(Whitelist(R"({"feature": [
      {"conditions": "type == never", "output": {"feature_a": ".*"}},
      {"output": {"feature_b": ".*"}},
      {"output": {"feature_c": ".*"}}]})"));
  JsonValue out = WalkValue(R"({"facets": ["feature"], "type": "click", "feature_a": "a",
      "feature_b": "b", "feature_c": "c"})");
  EXPECT_FALSE(out.HasMember("feature_a"));  // its condition is false
  EXPECT_TRUE(out.HasMember("feature_b"));
  EXPECT_FALSE(out.HasMember("feature_c"));  // not tried: the second rule passed one
  // When the first rule passes nothing, the next is tried.
  out = WalkValue(R"({"facets": ["feature"], "type": "click", "feature_c": "c"})");
  EXPECT_TRUE(out.HasMember("feature_c"));
}

TEST_F(WalkTest, ConditionsTable) {
  // The raw string needs its own delimiter j: the condition ends in tap)", and the )" there would
  // close a plain R"( literal.
  Add(Whitelist(R"j({"feature": [{"conditions": "status == ok && type in (click, tap)",
                                 "output": {"feature_a": ".*"}}],
                    "user": [{"conditions": true, "output": {"user_id": ".*"}}],
                    "other": [{"conditions": 0, "output": {"other_x": ".*"}}]})j"));
  // The facet of each row picks the condition under test: "feature" the text expression, "user"
  // the constant true, "other" the constant 0. For "feature" both sides of && must hold, so "ok"
  // with "drag" fails.
  struct Case {
    const char* event;
    bool passes;
  } cases[] = {
      {R"({"facets": ["feature"], "status": "ok", "type": "tap", "feature_a": 1})", true},
      {R"({"facets": ["feature"], "status": "ok", "type": "drag", "feature_a": 1})", false},
      {R"({"facets": ["feature"], "status": "bad", "type": "tap", "feature_a": 1})", false},
      // An event value that looks like a pattern is only a text.
      {R"({"facets": ["feature"], "status": ".*", "type": "tap", "feature_a": 1})", false},
      {R"({"facets": ["feature"], "status": "!x", "type": "tap", "feature_a": 1})", false},
      {R"({"facets": ["user"], "user_id": "u"})", true},
      {R"({"facets": ["other"], "other_x": "x"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.event) != "null", c.passes) << c.event;
}

TEST_F(WalkTest, PatternAttributeNamesSelectCandidates) {
  Add(Whitelist(R"({"feature": [{"output": {"feature_.*": "v.*", "feature_exact": ".*"}}]})"));
  // Must be alive before the walk, since it keeps just the lines written during its lifetime; it
  // also raises the log level so that the per-attribute lines appear.
  test::LogCapture log;
  JsonValue out = WalkValue(R"({"facets": ["feature"], "feature_one": "v1", "feature_two": "w2",
      "featureX": "v3", "feature_exact": "z"})");
  EXPECT_EQ(out.GetMember("feature_one").AsString(), "v1");
  EXPECT_FALSE(out.HasMember("feature_two"));  // its value does not match
  EXPECT_FALSE(out.HasMember("featureX"));     // its name does not match
  // "z" fails the "v.*" of the name pattern, but the entry with the exact name accepts it. An
  // attribute needs one matching entry, not all of them.
  EXPECT_EQ(out.GetMember("feature_exact").AsString(), "z");
  EXPECT_TRUE(log.Has("Filtered out: featureX=v3")) << log.Text();
  EXPECT_TRUE(log.Has("Filtered out: feature_two=w2")) << log.Text();
  EXPECT_TRUE(log.Has("Filter passed: feature_one=v1")) << log.Text();
}

TEST_F(WalkTest, NestedObjectsKeepOnlyPassingMembers) {
  Add(Whitelist(R"({"feature": [{"output": {"feature_info": {"name": "N.*", "size": ".*",
                                                               "deep": {"ok": "yes"}}}}]})"));
  test::LogCapture log;
  // "Nina" matches "N.*" and the number 3 is matched as the text "3". secret and deep.no have no
  // entry in the selection, so they are cut out at their own level.
  JsonValue out = WalkValue(R"({"facets": ["feature"], "feature_info": {"name": "Nina",
      "size": 3, "secret": "s", "deep": {"ok": "yes", "no": "x"}}})");
  EXPECT_EQ(out.GetMember("feature_info"),
            ParseJson(R"({"name": "Nina", "size": 3, "deep": {"ok": "yes"}})"));
  // Nested members are logged under their dotted path from the attribute down.
  EXPECT_TRUE(log.Has("Filter passed: feature_info.name=Nina")) << log.Text();
  // Nothing inside passes: the attribute is left out.
  out = WalkValue(R"({"facets": ["feature"], "feature_info": {"name": "Bob"}})");
  // "Bob" fails "N.*", which leaves feature_info with no members. It was the event's one
  // candidate, so the whole event is dropped.
  EXPECT_TRUE(out.IsNull());
  // A nested selection that is an array passes nothing; a scalar value against an object
  // selection is compared with no text and fails.
  Add(Whitelist(R"({"thing": [{"output": {"thing_a": ["x"], "thing_b": {"c": ".*"}}}]})", "col-2"));
  EXPECT_EQ(Walk(R"({"facets": ["thing"], "thing_a": {"x": 1}, "thing_b": "scalar"})"), "null");
}

TEST_F(WalkTest, VerdictOnlyAddsNothingButThePassingAttributes) {
  Add(Whitelist(R"({"feature": [{"output": {"feature_name": ".*"}}]})"));
  int count = 0;
  // The event has status, _pid and the product facet, all of which would add members in a normal
  // walk. With the flag, not even "facets" or the experiment ids are written.
  EXPECT_EQ(WalkValue(R"({"facets": ["feature", "product"], "feature_name": "n",
                          "status": "ok", "_pid": 1})",
                      kFilterVerdictOnly),
            ParseJson(R"({"feature_name": "n"})"));
  // The flag changes the output, not the count: one passing attribute still gives 1.
  Walk(R"({"facets": ["feature"], "feature_name": "n"})", kFilterVerdictOnly, &count);
  EXPECT_EQ(count, 1);
}

TEST_F(WalkTest, EventWithoutAFacetThatHasRulesIsDropped) {
  Add(Whitelist(R"({"feature": ".*"})"));
  int count = -2;
  // The list has rules for "feature" alone, so neither unknown_a nor the standard member status
  // can carry the event through.
  EXPECT_EQ(Walk(R"({"facets": ["unknown"], "unknown_a": 1, "status": "ok"})", 0, &count), "null");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Walk(R"({"feature_a": 1})", 0, &count), "null");  // no "facets"
  EXPECT_EQ(count, 0);
}

TEST_F(WalkTest, NoWhitelistLoadedGivesMinusOne) {
  int count = 0;
  EXPECT_EQ(Walk(R"({"facets": ["feature"], "feature_a": 1})", 0, &count), "null");
  // -1 sets "no list loaded" apart from 0, which means that lists were there but nothing passed.
  EXPECT_EQ(count, -1);
}

TEST_F(WalkTest, ExperimentIdsOfEveryWhitelistThatPassedSomething) {
  Add(Whitelist(R"({"feature": [{"output": {"feature_a": ".*"}}]})", "col-1", "dash-1"));
  Add(Whitelist(R"({"feature": [{"output": {"feature_b": ".*"}}]})", "col-2", "dash-1"));
  Add(Whitelist(R"({"feature": [{"output": {"feature_z": ".*"}}]})", "col-3", "dash-3"));
  int count = 0;
  JsonValue out;
  data_.Filter(Event(R"({"facets": ["feature"], "feature_a": 1, "feature_b": 2})"), out, 0);
  // Two lists with dash-1 passed something, yet the id appears once. dash-3 and col-3 are missing
  // because feature_z is not in the event.
  EXPECT_EQ(out.GetMember("experiment_dashboard_id"), ParseJson(R"(["dash-1"])"));
  EXPECT_EQ(out.GetMember("experiment_collection_id"), ParseJson(R"(["col-1", "col-2"])"));
  EXPECT_EQ(out.GetMember("facets"), ParseJson(R"(["feature", "experiment"])"));
  Walk(R"({"facets": ["feature"], "feature_a": 1, "feature_b": 2})", 0, &count);
  // The count adds up over the lists: one attribute from col-1, one from col-2 and none from
  // col-3.
  EXPECT_EQ(count, 2);
}

TEST_F(WalkTest, FalsePreFilterSkipsOnlyItsWhitelist) {
  Add(Whitelist(R"({"pre_filter_condition": "type == setup",
                    "feature": [{"output": {"feature_a": ".*"}}]})", "col-1"));
  Add(Whitelist(R"({"feature": [{"output": {"feature_b": ".*"}}]})", "col-2"));
  test::LogCapture log;
  JsonValue out = WalkValue(R"({"facets": ["feature"], "type": "click", "feature_a": 1,
                                "feature_b": 2})");
  EXPECT_FALSE(out.HasMember("feature_a"));
  EXPECT_TRUE(out.HasMember("feature_b"));
  // The skipped list must not leave its collection id behind either.
  EXPECT_EQ(out.GetMember("experiment_collection_id"), ParseJson(R"(["col-2"])"));
  EXPECT_TRUE(log.Has("EvalCondition: Pre filter Condition 'type == setup' evaluates to false"))
      << log.Text();
  // The same list takes part once its condition holds, so the result above came from the event's
  // type and not from the list.
  out = WalkValue(R"({"facets": ["feature"], "type": "setup", "feature_a": 1})");
  EXPECT_TRUE(out.HasMember("feature_a"));
}

TEST_F(WalkTest, ReferenceListsInRulesAndConditions) {
  Add(Whitelist(R"({"reference_list": {"kinds": ["click", "tap.*"], "names": ["n1"]},
                    "feature": [{"conditions": "type == $kinds",
                                 "output": {"feature_name": "$names", "feature_kind": "!$kinds"}}]})"));
  // "tapped" matches the element "tap.*", so the condition holds. "n1" is in names, and "drag" is
  // in kinds neither as a value nor by pattern, so "!$kinds" accepts it.
  EXPECT_EQ(WalkValue(R"({"facets": ["feature"], "type": "tapped", "feature_name": "n1",
                          "feature_kind": "drag"})", kFilterVerdictOnly),
            ParseJson(R"({"feature_name": "n1", "feature_kind": "drag"})"));
  EXPECT_EQ(Walk(R"({"facets": ["feature"], "type": "drag", "feature_name": "n1"})"), "null");
  // Here the condition holds but both attributes fail: "n2" is not in names, and "click" is in
  // kinds, which the negation refuses.
  EXPECT_EQ(WalkValue(R"({"facets": ["feature"], "type": "click", "feature_name": "n2",
                          "feature_kind": "click"})"),
            JsonValue());
}

TEST_F(WalkTest, ConditionTextIsConvertedOnceAndEventValuesNeverBecomePatterns) {
  Add(Whitelist(R"({"feature": [{"conditions": "status == fail.*",
                                 "output": {"feature_a": ".*"}}]})"));
  // Gives 300 different values such as "v(0)+", each of which would be a regular expression if
  // taken as a pattern. None starts with "fail", so the condition is false each time and the
  // output patterns are not reached.
  for (int i = 0; i < 300; ++i) {
    std::string value = "v(" + std::to_string(i) + ")+";
    Walk(R"({"facets": ["feature"], "feature_a": 1, "status": ")" + value + "\"}");
  }
  EXPECT_EQ(data_.GetExpressionCache().size(), 1u);
  // Only the white list's own patterns are compiled.
  EXPECT_EQ(data_.GetRegexCache().Size(), 1u);
}

TEST_F(WalkTest, LongValuesPassThroughRegularExpressions) {
  Add(Whitelist(R"({"feature": [{"conditions": "feature_text == abc.*",
                                 "output": {"feature_text": "(abc|x)+", "feature_.*": "a.*"}}]})"));
  // 100003 characters that satisfy the condition and both output patterns: "(abc|x)+" takes abc
  // once and then every x, and "a.*" needs just the first letter.
  std::string value = "abc" + std::string(100000, 'x');
  JsonValue event = Event(R"({"facets": ["feature"]})");
  event["feature_text"] = JsonValue(value);
  JsonValue out;
  // Both the exact name and the name pattern select it.
  EXPECT_EQ(data_.Filter(event, out, kFilterVerdictOnly), 2);
  // The value must arrive at full length, not cut to what a matcher or log line might hold.
  EXPECT_EQ(out.GetMember("feature_text").AsString().size(), value.size());
}

TEST_F(WalkTest, ResolverTakesTheFirstPlainTextFromTheEvent) {
  JsonValue event = Event(R"({"status": "ok", "a": {"b": "nested"}})");
  struct Case {
    const char* operands;
    // One-based position of the operand that was looked up in the event, or 0 when none is plain
    // text.
    int resolved;
    // The operands after the call. Patterns, "!" and "$" texts, empty texts and non-texts are
    // passed over. "a.b" counts as plain, since a dot alone makes no pattern, and is followed as a
    // path. A name the event lacks becomes null but still counts as resolved.
    const char* after;
  } cases[] = {
      {R"(["status", "ok"])", 1, R"(["ok", "ok"])"},
      {R"(["ok.*", "status"])", 2, R"(["ok.*", "ok"])"},
      {R"(["!x", "$l", "a.b"])", 3, R"(["!x", "$l", "nested"])"},
      {R"([5, "missing"])", 2, R"([5, null])"},
      {R"([5, true])", 0, R"([5, true])"},
      {R"(["", "status"])", 2, R"(["", "ok"])"},
  };
  for (const Case& c : cases) {
    // Parsed anew for each row because ResolveOperands overwrites the chosen element in place.
    JsonValue operands = ParseJson(c.operands);
    EXPECT_EQ(FilterCondition::ResolveOperands(data_, event, operands), c.resolved) << c.operands;
    EXPECT_EQ(operands, ParseJson(c.after)) << c.operands;
  }
}

TEST_F(WalkTest, ConditionsThatAreNoTextGoByTruthiness) {
  JsonValue event = Event();
  EXPECT_TRUE(FilterCondition::EvalCondition(data_, JsonValue(true), event, ""));
  EXPECT_FALSE(FilterCondition::EvalCondition(data_, JsonValue(0), event, ""));
  EXPECT_FALSE(FilterCondition::EvalCondition(data_, JsonValue(""), event, ""));
  EXPECT_TRUE(FilterCondition::EvalCondition(data_, ParseJson("[1]"), event, ""));
  // A null condition is false, whereas a rule that has no "conditions" member at all does apply,
  // as the tests above show.
  EXPECT_FALSE(FilterCondition::EvalCondition(data_, JsonValue(), event, ""));
}

}  // namespace
}  // namespace zel
