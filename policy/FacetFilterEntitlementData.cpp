/*
 * Reads a product's entitlement document into memory and decides when it is due for another read.
 * Load replaces the document and notes both the file's time and the moment of the check; Refresh
 * measures against those two values and hands over to Load when they call for it.
 */
#include "policy/FacetFilterEntitlementData.h"

#include "foundation/Log.h"
#include "foundation/TimeUtils.h"
#include "platform/FileIo.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigurationManager.h"
#include "policy/Product.h"

namespace zel {

FilePath FacetFilterEntitlementData::GetEntitlementFilePath(const Product& product) {
  FilePath folder = product.GetProductFolder();
  if (folder.IsEmpty()) return FilePath();
  return AppendPath(folder, FilePath(kFileName));
}

bool FacetFilterEntitlementData::IsEntitlementRule(const std::string& condition) {
  return condition.find("entitlement_") != std::string::npos;
}

bool FacetFilterEntitlementData::Load(const Product& product) {
  FilePath path = GetEntitlementFilePath(product);
  bool exists = !path.IsEmpty() && PathExists(path) && !IsDirectory(path);
  document_.Reset();
  if (exists) document_.Parse(ReadTextFile(path));
  i64 modified = exists ? GetFileModifiedTime(path) : 0;
  fileTime_ = modified > 0 ? static_cast<u64>(modified) : 0;
  lastCheck_ = GetTimeNow(kTimeUnitSeconds);
  // A file that is empty, no JSON or falsy still counts as present: the document becomes true, so
  // a truthiness test on it passes.
  if (exists && !document_.AsBool()) document_ = JsonValue(true);
  ZEL_LOG(kLogDebug, "FacetFilterEntitlementData::Load: %s", document_.ToText().ToString().c_str());
  return exists;
}

bool FacetFilterEntitlementData::Refresh(const Product& product) {
  ConfigurationManager* config = ConfigurationManager::GetInstance();
  i64 interval = config ? config->GetIntValue(config_keys::kFilterEntRefreshIntervalSec,
                                              kConfigScopeGlobal, false,
                                              config_keys::kFilterEntRefreshIntervalSecDefault)
                        : config_keys::kFilterEntRefreshIntervalSecDefault;
  i64 now = GetTimeNow(kTimeUnitSeconds);
  // The check time moves on even when the file turns out unchanged: with an interval of 60 and a
  // check at 1000, a call at 1059 returns here and one at 1060 looks at the file.
  if (now - lastCheck_ < interval) return false;
  lastCheck_ = now;
  FilePath path = GetEntitlementFilePath(product);
  i64 modified = path.IsEmpty() ? 0 : GetFileModifiedTime(path);
  u64 current = modified > 0 ? static_cast<u64>(modified) : 0;
  if (current == fileTime_) return false;
  return Load(product);
}

}  // namespace zel
