#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

class FacetFilterData;
class Product;

// The white-list filter data of every product, by product key ("&" form), loaded from the
// product's folder on first use and again when its "whitelist.json" was refreshed. Lock
// order: the filter manager's lock, this manager's, then a product's data lock.
class FacetFilterManager : public Singleton {
 public:
  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static FacetFilterManager* GetInstance(int mode = kSingletonGetOrCreate);

  FacetFilterManager();
  ~FacetFilterManager() override;
  void OnRelease() override {}

  // Reduces event to out (null when dropped) by the event's product's white lists; the
  // number of attributes that passed, or -1 when none is loaded.
  int Filter(const JsonValue& event, JsonValue& out, u32 flags);
  // Whether the event's product's white lists are ready. A readiness test never loads
  // while they are stale (unless a testing folder is set).
  bool IsReady(const JsonValue& event);
  // True when data was dropped.
  bool RemoveProduct(const std::string& productKey);
  // The data of the event's product, created when missing and loaded as due; a readiness
  // test does not load stale white lists.
  FacetFilterData* GetFacetFilterData(const JsonValue& event, bool readinessTest = false);
  // The pattern test of the product being filtered, or a plain one when none is.
  bool ComparePattern(const std::string& pattern, const std::string& text);
  // Reads "ent.json" of the product when its white lists have an entitlement rule; true
  // when the file was there.
  bool LoadEntitlementData(const Product& product);

  // The load step for the product of key (empty for an invalid product): kResultInvalidArgs
  // for an event without a valid product, else kResultOk.
  int Load(const JsonValue& event, const Product& product, const std::string& key,
           bool readinessTest, FacetFilterData& data);

  // The testing white-list folder of the testing flags, when it is the product's folder or
  // lies below it; else empty (refused folders are logged). Files there are listed and moved.
  static FilePath GetAcceptedTestingFolder(const JsonValue& testingFlags,
                                           const FilePath& productFolder);

 private:
  RecursiveMutex lock_;
  std::map<std::string, std::unique_ptr<FacetFilterData>> data_;
  std::string currentKey_;
};

}  // namespace zel
