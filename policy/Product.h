#pragma once

#include <string>

#include "foundation/DualString.h"
#include "foundation/JsonValue.h"
#include "platform/FilePath.h"
#include "policy/FacetProduct.h"

namespace zel {

// The typed view over a host product's JSON object (members "product_..."). Constructed over
// an object, the product neither copies nor frees it: writes change that object in place and
// the caller keeps it alive for the product's lifetime. Text reads of a member that is not a
// string give "".
class Product : public Facet::Product {
 public:
  // The members a product knows, in the order WriteToEvent copies them.
  static constexpr int kMemberCount = 14;
  static const char* const kMembers[kMemberCount];

  // Longest folder part, in UTF-16 units, that IsUsableForFolders accepts.
  static constexpr size_t kMaxFolderPartLength = 128;

  // An empty product: no object.
  Product() = default;
  // A view over object (null: an empty product).
  explicit Product(JsonValue* object);
  ~Product() override = default;

  using Facet::Base::SetData;
  // Makes this product a view over object.
  void SetData(JsonValue* object) { SetData(object, false); }

  // A null value removes the member; any other value is copied in.
  void SetMemberValue(const char* name, const JsonValue& value);
  // A copy of the member; never creates one.
  JsonValue GetMemberValue(const char* name) const;

  void SetProductIdProvider(const DualString& text);
  void SetProductName(const DualString& text);
  void SetProductLineName(const DualString& text);
  void SetProductReleaseId(const DualString& text);
  void SetProductMasterId(const DualString& text);
  void SetProductBuildId(const DualString& text);

  JsonValue GetProductLineNameValue() const;
  JsonValue GetProductReleaseIdValue() const;
  JsonValue GetProductMasterIdValue() const;
  JsonValue GetProductBuildIdValue() const;
  JsonValue GetProductIdProviderValue() const;

  DualString GetProductLineName() const;
  DualString GetProductReleaseId() const;
  DualString GetProductMasterId() const;
  DualString GetProductBuildId() const;
  DualString GetProductIdProvider() const;
  DualString GetProductId() const;
  // "product_name" when truthy, else the line name directly followed by the release id.
  DualString GetProductName() const;

  // Line name, release id, master id and build id are all non-empty text.
  bool IsValid() const;
  // The four identifying parts joined by separator; "" for an invalid product. A null or
  // empty separator, or one beginning with "&", gives the "&" form.
  DualString GetKey(const char* separator = nullptr) const;
  DualString GetDefaultKey() const { return GetKey(nullptr); }
  // Empties the product, then fills the four parts from a key of at least four "&"-separated
  // pieces (empty pieces skipped; the rest after the third cut is the build id) into a new
  // owned object. False, and an empty product, for fewer pieces.
  bool SetFromKey(const std::string& key);
  // The four identifying parts equal byte for byte.
  bool Equals(const Product& other) const;

  // Whether the product may name folders: valid, and each of the four parts one plain folder
  // name (no separator, drive, wildcard, quote, angle bracket, pipe or control character;
  // not "." or ".."; no trailing dot or space; not a device name; at most
  // kMaxFolderPartLength units). Such names are refused, never escaped.
  bool IsUsableForFolders() const;

  // The SDK data folder followed by line name, release id, master id and build id as nested
  // folders; the data folder itself for an invalid product. Empty when the product is valid
  // but not IsUsableForFolders: callers must not join names onto an empty result.
  FilePath GetProductFolder() const;

  // Stamps the product into an event: "product" into "facets" once, the seven text members,
  // then every known member the event lacks a truthy value for.
  void WriteToEvent(JsonValue& event) const;
  // The same from a product object read as it is, without a Product view (and its lock): for
  // a product held under its owner's lock. The object may live inside the event.
  static void WriteToEvent(const JsonValue& product, JsonValue& event);

 private:
  // The index of a known member in kMembers.
  static int MemberIndex(const char* name);
  DualString GetText(const char* name) const;
  void SetText(const char* name, const DualString& text);
};

// One plain file-system name by the rules of Product::IsUsableForFolders (UTF-8 text).
bool IsSafeFolderName(const std::string& utf8);

}  // namespace zel
