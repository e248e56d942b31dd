/*
 * Checks a Product that keeps its members in a JSON object it either owns or views through a
 * pointer. Tests fill it from "line&release&master&build" key text or from parsed JSON, then read
 * the outcome through the getters, the object itself or an event the product was written to. The
 * four key parts drive the rest: validity, equality, the fallback name and id, and the folder
 * path. A viewed object still belongs to the caller and has to outlive its use by the product. The
 * last tests deal with folders, where a part that is valid in a key can still be refused in a
 * path.
 */
#include "policy/Product.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DataDirectory.h"
#include "policy/FacetProduct.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::ParseJson;

// Turns the text into a std::string, so EXPECT_EQ can compare it with a plain literal and print
// both sides when they differ.
std::string Text(const DualString& text) { return text.ToString(); }

TEST(Product, KeyRoundTrip) {
  Product product;
  ASSERT_TRUE(product.SetFromKey("Studio&2024&M1&B77"));
  EXPECT_TRUE(product.IsValid());
  EXPECT_EQ(Text(product.GetProductLineName()), "Studio");
  EXPECT_EQ(Text(product.GetProductReleaseId()), "2024");
  EXPECT_EQ(Text(product.GetProductMasterId()), "M1");
  EXPECT_EQ(Text(product.GetProductBuildId()), "B77");
  EXPECT_EQ(Text(product.GetKey()), "Studio&2024&M1&B77");
  EXPECT_EQ(Text(product.GetDefaultKey()), "Studio&2024&M1&B77");
  // The separator may be longer than one character: "::" is used whole. Both "" and "&|" give the
  // default "&" form instead.
  EXPECT_EQ(Text(product.GetKey("\\")), "Studio\\2024\\M1\\B77");
  EXPECT_EQ(Text(product.GetKey("")), "Studio&2024&M1&B77");
  EXPECT_EQ(Text(product.GetKey("&|")), "Studio&2024&M1&B77");
  EXPECT_EQ(Text(product.GetKey("::")), "Studio::2024::M1::B77");
  EXPECT_TRUE(product.OwnsData());
}

// Four non-empty pieces are required. "a&b&&c&" yields only a, b and c, because the empty pieces
// are skipped, so it fails. key2 differs from key where skipping changed the text: "a&&b&c&d"
// reads back as "a&b&c&d".
TEST(Product, SetFromKeyTable) {
  struct Case {
    const char* key;
    bool ok;
    const char* buildId;
    const char* key2;
  } cases[] = {
      {"a&b&c&d", true, "d", "a&b&c&d"},
      {"a&&b&c&d", true, "d", "a&b&c&d"},      // doubled "&": empty piece skipped
      {"&a&b&c&d", true, "d", "a&b&c&d"},
      {"a&b&c&d&e", true, "d&e", "a&b&c&d&e"},  // the rest stays in the fourth piece
      {"a&b&c", false, "", ""},
      {"a&b&&c&", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // A new product for each row, so a failing key cannot appear to work through members left by
    // the row before.
    Product product;
    EXPECT_EQ(product.SetFromKey(c.key), c.ok) << c.key;
    EXPECT_EQ(product.IsValid(), c.ok) << c.key;
    EXPECT_EQ(Text(product.GetProductBuildId()), c.buildId) << c.key;
    EXPECT_EQ(Text(product.GetKey()), c.key2) << c.key;
  }
}

TEST(Product, FailedSetFromKeyLeavesTheProductEmptyAndAViewedObjectAlone) {
  JsonValue session = ParseJson(R"({"product_line_name":"L","product_release_id":"R",
      "product_master_id":"M","product_build_id":"B","other":1})");
  // The copy is taken before the product gets the pointer, so the later comparisons cover the
  // whole object, "other" included.
  const JsonValue before = session;
  Product product(&session);
  EXPECT_TRUE(product.IsValid());
  // Three pieces are one too few. The failure detaches the product from session: its data becomes
  // null, while the four valid parts in session stay there.
  EXPECT_FALSE(product.SetFromKey("x&y&z"));
  EXPECT_FALSE(product.IsValid());
  EXPECT_TRUE(product.GetData().IsNull());
  EXPECT_EQ(Text(product.GetKey()), "");
  EXPECT_EQ(session, before);
  // A successful one writes into a new object of its own, not into the old view.
  EXPECT_TRUE(product.SetFromKey("a&b&c&d"));
  EXPECT_EQ(session, before);
}

// Each invalid row spoils one part in a different way: empty, absent, null, a number, a boolean.
// Only non-empty strings count, so 77 is not accepted in place of "77".
TEST(Product, IsValidNeedsAllFourTextParts) {
  struct Case {
    const char* json;
    bool valid;
  } cases[] = {
      {R"({"product_line_name":"L","product_release_id":"R","product_master_id":"M",
           "product_build_id":"B"})", true},
      {R"({"product_line_name":"","product_release_id":"R","product_master_id":"M",
           "product_build_id":"B"})", false},
      {R"({"product_line_name":"L","product_master_id":"M","product_build_id":"B"})", false},
      {R"({"product_line_name":"L","product_release_id":"R","product_master_id":null,
           "product_build_id":"B"})", false},
      {R"({"product_line_name":"L","product_release_id":"R","product_master_id":"M",
           "product_build_id":77})", false},
      {R"({"product_line_name":"L","product_release_id":"R","product_master_id":"M",
           "product_build_id":true})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    JsonValue data = ParseJson(c.json);
    Product product(&data);
    EXPECT_EQ(product.IsValid(), c.valid) << c.json;
    // The key is all or nothing: with one part unusable it is empty, not a partial text with a gap
    // in it.
    EXPECT_EQ(product.GetKey().IsEmpty(), !c.valid) << c.json;
  }
  EXPECT_FALSE(Product().IsValid());
}

// Equality looks at the four parts only, so a different product name does not matter, but letter
// case does. The number 77 is not equal to the text "77". Two empty products are equal although
// neither is valid.
TEST(Product, EqualsComparesTheFourPartsExactly) {
  Product a;
  a.SetFromKey("L&R&M&77");
  Product same;
  same.SetFromKey("L&R&M&77");
  same.SetProductName("another name");
  Product upper;
  upper.SetFromKey("l&R&M&77");
  JsonValue numeric = ParseJson(R"({"product_line_name":"L","product_release_id":"R",
      "product_master_id":"M","product_build_id":77})");
  Product numericBuild(&numeric);
  EXPECT_TRUE(a.Equals(same));
  EXPECT_TRUE(same.Equals(a));
  EXPECT_FALSE(a.Equals(upper));
  EXPECT_FALSE(a.Equals(numericBuild));
  EXPECT_FALSE(numericBuild.IsValid());
  EXPECT_TRUE(Product().Equals(Product()));
}

// Without a name, line name and release are joined with nothing between them: "Studio" and "2024"
// give "Studio2024". A stored empty name counts as no name, so the fallback returns.
TEST(Product, NameFallsBackToLineNameAndRelease) {
  Product product;
  product.SetFromKey("Studio&2024&M&B");
  EXPECT_EQ(Text(product.GetProductName()), "Studio2024");
  product.SetProductName("");
  EXPECT_EQ(Text(product.GetProductName()), "Studio2024");
  product.SetProductName("Studio Pro");
  EXPECT_EQ(Text(product.GetProductName()), "Studio Pro");
}

TEST(Product, SettersAndMemberValues) {
  Product product;
  // A default product has no object at all; the first setter creates it.
  EXPECT_TRUE(product.GetData().IsNull());
  product.SetProductIdProvider("");
  // An empty text is stored as a string member, not dropped.
  EXPECT_TRUE(product.GetData().HasMember("product_id_provider"));
  EXPECT_EQ(Text(product.GetProductIdProviderValue().GetString()), "");
  product.SetProductIdProvider("store");
  EXPECT_EQ(Text(product.GetProductIdProvider()), "store");
  product.SetMemberValue("product_locale", JsonValue("de-DE"));
  EXPECT_EQ(Text(product.GetMemberValue("product_locale").GetString()), "de-DE");
  // Setting a null value removes the member, whereas setting an empty text keeps it.
  product.SetMemberValue("product_locale", JsonValue());
  EXPECT_FALSE(product.GetData().HasMember("product_locale"));
  // Reading never creates.
  EXPECT_TRUE(product.GetMemberValue("product_meta").IsNull());
  EXPECT_FALSE(product.GetData().HasMember("product_meta"));
  EXPECT_TRUE(product.GetProductLineNameValue().IsNull());
}

TEST(Product, ViewWritesThroughAndLeavesTheObjectAlive) {
  JsonValue session = ParseJson(R"({"session_id":"s1","product_line_name":"Old"})");
  {
    Product product(&session);
    EXPECT_FALSE(product.OwnsData());
    product.SetProductLineName("New");
    product.SetProductBuildId("B9");
    // Comparing addresses shows that the product works on session itself; an equal copy would pass
    // a comparison of values.
    EXPECT_EQ(&product.GetData(), &session);
  }
  EXPECT_EQ(session.GetMember("product_line_name").AsString(), "New");
  EXPECT_EQ(session.GetMember("product_build_id").AsString(), "B9");
  EXPECT_EQ(session.GetMember("session_id").AsString(), "s1");

  // Re-pointed at another object, the first one is left as it is.
  JsonValue other = ParseJson(R"({"product_line_name":"Other"})");
  Product product(&session);
  product.SetData(&other);
  EXPECT_EQ(Text(product.GetProductLineName()), "Other");
  EXPECT_EQ(session.GetMember("product_line_name").AsString(), "New");
}

TEST(Product, WriteToEventStampsAllMembers) {
  JsonValue data = ParseJson(R"({"product_line_name":"L","product_release_id":"R",
      "product_master_id":"M","product_build_id":"B","product_id":"",
      "product_locale":"en-US","product_components":["a","b"],"product_meta":{"k":1},
      "product_platform":"win"})");
  Product product(&data);
  // The event holds one member for each rule: a truthy value that must survive ("mac"), falsy ones
  // that must not block the product (an empty text and 0), and a line name that is overwritten
  // although it is truthy.
  JsonValue event = ParseJson(R"({"name":"Open","facets":["product","session"],
      "product_platform":"mac","product_suite_name":"","product_build_tag":0,
      "product_line_name":"event's own"})");
  product.WriteToEvent(event);

  // Already listed: not added twice.
  EXPECT_EQ(event.GetMember("facets").Size(), 2);
  // Each listed member exists in the event afterwards, even where the product has no value to
  // give.
  for (const char* member : Product::kMembers) {
    EXPECT_TRUE(event.HasMember(member)) << member;
  }
  EXPECT_EQ(event.GetMember("product_id").AsString(), "L&R&M&B");  // empty id: the key
  EXPECT_EQ(event.GetMember("product_line_name").AsString(), "L");  // always overwritten
  // The data has no product_name, so the event gets the fallback: "L" and "R" joined.
  EXPECT_EQ(event.GetMember("product_name").AsString(), "LR");
  EXPECT_EQ(event.GetMember("product_id_provider").AsString(), "");
  EXPECT_EQ(event.GetMember("product_platform").AsString(), "mac");  // truthy event value kept
  EXPECT_EQ(event.GetMember("product_locale").AsString(), "en-US");
  EXPECT_EQ(event.GetMember("product_components"), data.GetMember("product_components"));
  EXPECT_EQ(event.GetMember("product_meta"), data.GetMember("product_meta"));
  EXPECT_TRUE(event.GetMember("product_suite_name").IsNull() ||
              !event.GetMember("product_suite_name").AsBool());
  EXPECT_TRUE(event.GetMember("product_key").IsNull());
  EXPECT_EQ(event.GetMember("name").AsString(), "Open");
  // The product itself is not changed.
  EXPECT_FALSE(data.HasMember("product_key"));
}

TEST(Product, WriteToEventCreatesFacetsAndCopiesNonStringMembers) {
  JsonValue data = ParseJson(R"({"product_line_name":"L","product_release_id":"R",
      "product_master_id":"M","product_build_id":42,"product_id":"PID"})");
  Product product(&data);

  // A null event is accepted and becomes an object with a facets array of its own.
  JsonValue fresh;
  product.WriteToEvent(fresh);
  ASSERT_TRUE(fresh.GetMember("facets").IsArray());
  EXPECT_EQ(fresh.GetMember("facets").Size(), 1);
  EXPECT_EQ(fresh.GetMember("facets").At(0).AsString(), "product");
  // A numeric build id gives "" first and is then copied as the number it is.
  EXPECT_EQ(fresh.GetMember("product_build_id").AsDouble(), 42.0);
  EXPECT_EQ(fresh.GetMember("product_id").AsString(), "PID");

  // A null facets member is treated like an absent one and replaced by an array with one entry.
  JsonValue nullFacets = ParseJson(R"({"facets":null})");
  product.WriteToEvent(nullFacets);
  EXPECT_EQ(nullFacets.GetMember("facets").Size(), 1);

  // The product's own object as the event.
  product.WriteToEvent(data);
  EXPECT_EQ(data.GetMember("facets").Size(), 1);
  // Source and target are the same object here. The number has to survive even though the text
  // getter gives "" for it; writing that text before reading the number would lose the 42.
  EXPECT_EQ(data.GetMember("product_build_id").AsDouble(), 42.0);
}

// With only a line name there is no key, so the id is empty. The name fallback has no such
// condition: "L" plus an empty release is "L".
TEST(Product, InvalidProductWritesAnEmptyId) {
  Product product;
  product.SetProductLineName("L");
  JsonValue event;
  product.WriteToEvent(event);
  EXPECT_EQ(event.GetMember("product_id").AsString(), "");
  EXPECT_EQ(event.GetMember("product_name").AsString(), "L");
}

TEST(Product, CloneOwnsADeepCopy) {
  JsonValue data = ParseJson(R"({"product_line_name":"L","product_release_id":"R"})");
  Product product(&data);
  std::unique_ptr<Facet::Base> clone = product.Clone();
  EXPECT_EQ(clone->GetName(), "product");
  EXPECT_TRUE(clone->OwnsData());
  EXPECT_EQ(clone->GetData(), data);
  // The source is changed after cloning; a clone sharing its members with the source would now
  // read "changed".
  data["product_line_name"] = JsonValue("changed");
  EXPECT_EQ(clone->GetData().GetMember("product_line_name").AsString(), "L");
}

// The prefix is "product_" with its underscore, at the start of the key. "productive" lacks the
// underscore and "x_product_a" has the prefix further in, so both stay; the bare "product_" goes.
TEST(Product, RemovePrefixedKeysDropsOnlyProductMembers) {
  JsonValue data = ParseJson(R"({"product_line_name":"L","productive":1,"x_product_a":2,
      "product_":3})");
  Product product(&data);
  product.RemovePrefixedKeys();
  EXPECT_EQ(data.GetKeys().Size(), 2);
  EXPECT_TRUE(data.HasMember("productive"));
  EXPECT_TRUE(data.HasMember("x_product_a"));

  // When the last member is removed, the viewed value becomes null and not an empty object.
  JsonValue only = ParseJson(R"({"product_a":1})");
  product.SetData(&only);
  product.RemovePrefixedKeys();
  EXPECT_TRUE(only.IsNull());
  Product().RemovePrefixedKeys();  // no object: nothing happens
}

// The length limit is inclusive: kMaxFolderPartLength characters pass, one more fails. Windows
// device names are refused in either letter case and also with an extension or a space after them,
// as in "con.txt" and "aux .log". "Con1" and "COMA" pass because they merely begin like one.
TEST(Product, SafeFolderNames) {
  struct Case {
    // A std::string and not a const char*, because one row has a zero byte inside. As a C string
    // it would end after "a" and test an acceptable name.
    std::string name;
    bool safe;
  } cases[] = {
      {"Studio", true},
      {"2024.1", true},
      {"Build 17", true},
      {"\xC3\x9C" "bersicht", true},
      {"Con1", true},
      {"COMA", true},
      {std::string(Product::kMaxFolderPartLength, 'x'), true},
      {std::string(Product::kMaxFolderPartLength + 1, 'x'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a\\b", false},
      {"a/b", false},
      {"C:", false},
      {"\\\\server", false},
      {"a*", false},
      {"a?", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7F", false},
      {"name.", false},
      {"name ", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul ", false},
      {"aux .log", false},
      {"COM1", false},
      {"lpt9", false},
      {"COM\xC2\xB9", false},
      {"CONOUT$", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeFolderName(c.name), c.safe) << c.name;
  }
}

TEST(Product, UnsafePartsMakeTheProductUnusableForFolders) {
  const char* unsafeKeys[] = {
      "..&R&M&B", "L&..&M&B", "L&R&a\\..\\..&B", "L&R&M&C:\\Windows", "L&R&M&\\\\host\\share",
      "L&R&M&B/../..", "NUL&R&M&B", "L&R.&M&B",
  };
  for (const char* key : unsafeKeys) {
    Product product;
    ASSERT_TRUE(product.SetFromKey(key)) << key;
    // Validity and use as a path are separate questions: such a product still has a key, so code
    // that builds paths must ask IsUsableForFolders as well.
    EXPECT_TRUE(product.IsValid()) << key;
    EXPECT_FALSE(product.IsUsableForFolders()) << key;
  }
  Product good;
  good.SetFromKey("Studio&2024&M1&B77");
  EXPECT_TRUE(good.IsUsableForFolders());
  EXPECT_FALSE(Product().IsUsableForFolders());
}

TEST(Product, FolderIsTheFourPartsUnderTheDataFolder) {
  test::TempDir temp;
  test::DataFolderScope data(temp.path());
  const FilePath root = GetDataDirectory(nullptr);
  // An empty root would let the check on the empty product below pass without proving anything, so
  // the test stops here.
  ASSERT_FALSE(root.IsEmpty());
  EXPECT_TRUE(IsPathPrefix(FilePath(temp.path()), root)) << root.ToUtf8();

  Product product;
  product.SetFromKey("Studio&2024&M1&B77");
  EXPECT_EQ(product.GetProductFolder().Value(), root.Value() + L"\\Studio\\2024\\M1\\B77");
  // Non-ASCII parts keep their letters.
  product.SetFromKey("\xC3\x9C" "bersicht&1&2&3");
  EXPECT_EQ(product.GetProductFolder().Value(), root.Value() + L"\\\u00DCbersicht\\1\\2\\3");

  // An empty product gives the data folder itself, while a product with a refused part gives an
  // empty path. Callers can tell the two apart.
  EXPECT_EQ(Product().GetProductFolder(), root);

  // Unsafe parts give no folder at all rather than one outside, or the data folder itself.
  for (const char* key : {"..&..&..&x", "L&R&M&..", "L&R&M&C:\\Windows", "L&R&\\\\srv\\s&B",
                          "L&R&M&a/../../b", "CON&R&M&B"}) {
    Product unsafe;
    ASSERT_TRUE(unsafe.SetFromKey(key));
    EXPECT_TRUE(unsafe.GetProductFolder().IsEmpty()) << key;
  }
}

}  // namespace
}  // namespace zel
