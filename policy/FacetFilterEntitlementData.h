#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

class Product;

// The entitlement document "ent.json" of a product folder, which the pre-filter conditions
// of its white lists look their operands up in first. Another component writes the file; it
// is read again when its last-write time changed, at most once per refresh interval. No
// lock: the owning filter data guards it.
class FacetFilterEntitlementData {
 public:
  static constexpr const char* kFileName = "ent.json";

  // Reads the file; true when it exists. A file that exists but holds nothing truthy (or no
  // JSON) makes the document true.
  bool Load(const Product& product);
  // Loads again when the refresh interval has passed since the last check and the file's
  // last-write time changed; true when that reload found the file.
  bool Refresh(const Product& product);

  const JsonValue& GetDocument() const { return document_; }
  u64 GetFileTime() const { return fileTime_; }
  i64 GetLastCheck() const { return lastCheck_; }

  // "ent.json" of the product folder; empty when the product names no usable folder.
  static FilePath GetEntitlementFilePath(const Product& product);
  // A condition that names entitlements.
  static bool IsEntitlementRule(const std::string& condition);

 private:
  JsonValue document_;
  u64 fileTime_ = 0;   // Unix seconds of the file when last read
  i64 lastCheck_ = 0;  // Unix seconds of the last load or refresh test
};

}  // namespace zel
