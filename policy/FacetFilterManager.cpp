/*
 * Keeps one white-list data object per product key and decides on each request whether it must be
 * loaded first. Filter and IsReady both go through GetFacetFilterData, which records the current
 * key, creates the data if needed and runs Load. While Filter runs, ComparePattern finds the same
 * data through that key; both callers clear the key when they finish. The manager's lock is
 * recursive because these methods call each other while holding it.
 */
#include "policy/FacetFilterManager.h"

#include "foundation/Log.h"
#include "foundation/ResultCodes.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SingletonNames.h"
#include "policy/FacetFilterData.h"
#include "policy/FilterHooks.h"
#include "policy/Product.h"

namespace zel {
namespace {

// A read-only product view over an event.
Product ProductOf(const JsonValue& event) { return Product(const_cast<JsonValue*>(&event)); }

// The table is copied once, so the test and the call see the same pointer even if another thread
// replaces the hooks in between.
JsonValue TestingFlagsFor(const std::string& productKey) {
  FilterHooks hooks = GetFilterHooks();
  return hooks.getTestingFlags ? hooks.getTestingFlags(productKey) : JsonValue();
}

// An absent flag means enabled, so the stale check stays on when no hook supplies flags.
bool IsDownloadCheckEnabled(const JsonValue& flags) {
  if (!flags.HasMember("Testing_EnableWhitelistDownload")) return true;
  return flags.GetMember("Testing_EnableWhitelistDownload").AsBool();
}

// A value with children is not a path and gives an empty text, which callers treat as no testing
// folder.
std::string TestingFolderText(const JsonValue& flags) {
  const JsonValue& folder = flags.GetMember("Testing_WhitelistFolder");
  return folder.Size() > 0 ? std::string() : folder.AsString();
}

}  // namespace

FacetFilterManager* FacetFilterManager::GetInstance(int mode) {
  return GetSingletonInstance<FacetFilterManager>(mode, kFacetFilterManagerSingleton.name,
                                                  kFacetFilterManagerSingleton.number);
}

FacetFilterManager::FacetFilterManager() = default;
FacetFilterManager::~FacetFilterManager() = default;

// The prefix test runs on the normalised path and that same path is returned, so the folder loaded
// is exactly the one tested. With an empty product folder every testing folder is refused.
FilePath FacetFilterManager::GetAcceptedTestingFolder(const JsonValue& testingFlags,
                                                      const FilePath& productFolder) {
  std::string text = TestingFolderText(testingFlags);
  if (text.empty()) return FilePath();
  FilePath folder = NormalizePath(FilePath(text));
  if (!productFolder.IsEmpty() && IsPathPrefix(productFolder, folder)) return folder;
  ZEL_LOG(kLogWarn,
          "FacetFilterManager::Load - testing whitelist folder outside the product folder "
          "ignored: %s",
          text.c_str());
  return FilePath();
}

// Works in two stages: first decide from staleness, state and testing folder whether to load, then
// load and settle the final state. The data's lock is held throughout, including during the
// testing flags hook.
int FacetFilterManager::Load(const JsonValue& event, const Product& product,
                             const std::string& key, bool readinessTest,
                             FacetFilterData& data) {
  ScopedLock guard(data.GetLock());
  // Only a valid product has a key.
  if (key.empty()) {
    ZEL_LOG(kLogWarn, "FacetFilterManager::Load - product not found in %s",
            event.ToText().ToString().c_str());
    return kResultInvalidArgs;
  }
  const FilePath productFolder = data.GetProductFolder(product);
  const JsonValue flags = TestingFlagsFor(key);
  const FilePath testingFolder = GetAcceptedTestingFolder(flags, productFolder);
  const bool downloadChecks = IsDownloadCheckEnabled(flags);
  // Read before the stale branch overwrites it: a data left stale by an earlier call loads here
  // once its file is fresh again.
  const i32 state = data.GetState();
  bool foundStale = false;
  bool load;
  if (downloadChecks && data.IsStale(productFolder)) {
    foundStale = true;
    data.SetState(FacetFilterData::kStateStale);
    // The state is already stale, so the readiness test answers no without touching the lists.
    if (testingFolder.IsEmpty() && readinessTest) return kResultOk;
    load = false;
  } else {
    load = state == FacetFilterData::kStateNew || state == FacetFilterData::kStateStale;
  }
  if (!load) {
    // Loaded before: only a different testing folder loads again.
    bool testingFolderChanged =
        !testingFolder.IsEmpty() && testingFolder.Value() != data.GetFolder().Value();
    // An empty folder falls through to loading. So a first filter request with a stale file still
    // loads what is there, while a later one keeps the lists it has and only the state turns
    // stale.
    if (!data.GetFolder().IsEmpty() && !testingFolderChanged) return kResultOk;
  }

  // Set before the load, because the load itself may raise the state to ready and the test below
  // relies on seeing that.
  data.SetState(FacetFilterData::kStateLoaded);
  data.LoadWhitelistFolder(testingFolder.IsEmpty() ? productFolder : testingFolder);
  if (!testingFolder.IsEmpty()) {
    // A testing folder counts as ready whatever the load found in it.
    data.SetState(FacetFilterData::kStateReady);
  } else if (data.GetState() != FacetFilterData::kStateReady) {
    // Without this the next request could reuse the remembered file time instead of reading it
    // again.
    data.ClearStaleTime();
    // Puts back the stale state that was overwritten before loading, so a later call with a fresh
    // file loads again.
    if (foundStale) data.SetState(FacetFilterData::kStateStale);
  }
  return kResultOk;
}

// Never returns null. An event without a valid product gets the data stored under the empty key,
// for which Load returns early; its result code is not passed on.
FacetFilterData* FacetFilterManager::GetFacetFilterData(const JsonValue& event,
                                                        bool readinessTest) {
  ScopedLock guard(lock_);
  Product product = ProductOf(event);
  currentKey_ = product.GetDefaultKey().ToString();
  if (currentKey_.empty()) {
    ZEL_LOG(kLogWarn,
            "FacetFilterManager::GetFacetFilterData: Failed to find a proper Product from the "
            "Json object: %s",
            event.ToText().ToString().c_str());
  }
  std::unique_ptr<FacetFilterData>& data = data_[currentKey_];
  if (!data) data = std::make_unique<FacetFilterData>();
  Load(event, product, currentKey_, readinessTest, *data);
  return data.get();
}

int FacetFilterManager::Filter(const JsonValue& event, JsonValue& out, u32 flags) {
  ScopedLock guard(lock_);
  ZEL_LOG(kLogDebug, "Start filter: %s", event.ToText().ToString().c_str());
  FacetFilterData* data = GetFacetFilterData(event);
  int result = data->Filter(event, out, flags);
  ZEL_LOG(kLogDebug, "End Filter: %s: event generated: %s", currentKey_.c_str(),
          out.ToText().ToString().c_str());
  // Cleared only after the data's Filter has returned, since pattern tests made during it look the
  // product up by this key.
  currentKey_.clear();
  return result;
}

bool FacetFilterManager::IsReady(const JsonValue& event) {
  ScopedLock guard(lock_);
  // The readiness mark travels as an argument, not in the event: a host's own event member
  // of that name must not change how its white lists load.
  bool ready = GetFacetFilterData(event, true)->IsReady();
  currentKey_.clear();
  return ready;
}

// Destroys the data object, so pointers obtained earlier from GetFacetFilterData for this key must
// not be used afterwards.
bool FacetFilterManager::RemoveProduct(const std::string& productKey) {
  ScopedLock guard(lock_);
  return data_.erase(productKey) != 0;
}

bool FacetFilterManager::ComparePattern(const std::string& pattern, const std::string& text) {
  ScopedLock guard(lock_);
  auto found = currentKey_.empty() ? data_.end() : data_.find(currentKey_);
  if (found != data_.end() && found->second) return found->second->Compare(pattern, text);
  // A new data has no white lists and therefore no reference lists, which leaves the plain pattern
  // test.
  FacetFilterData fresh;
  return fresh.Compare(pattern, text);
}

bool FacetFilterManager::LoadEntitlementData(const Product& product) {
  ScopedLock guard(lock_);
  std::string key = product.GetDefaultKey().ToString();
  ZEL_LOG(kLogDebug, "FacetFilterManager::LoadEntitlementData for %s", key.c_str());
  // Uses find rather than indexing, so asking about a product that was never filtered creates no
  // entry and answers false.
  auto found = data_.find(key);
  if (found == data_.end() || !found->second) return false;
  return found->second->LoadEntitlementData(product);
}

}  // namespace zel
