/*
 * Puts a lock and a failure guard around the white-list filter and keeps count of the events it
 * dropped. Filter passes the event to the facet filter manager and then lets UpdateFilterCounters
 * settle the session's count from the outcome. IsCollectionEnabled turns a request into something
 * that can be filtered and runs the same path for a bare verdict. The lock is recursive because
 * these methods call each other while holding it.
 */
#include "policy/FilterManager.h"

#include <set>
#include <vector>

#include "foundation/Guard.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SingletonNames.h"
#include "foundation/TextUtils.h"
#include "policy/FacetFilterManager.h"
#include "policy/FilterContext.h"
#include "policy/Product.h"

namespace zel {

FilterManager* FilterManager::GetInstance(int mode) {
  return GetSingletonInstance<FilterManager>(mode, kFilterManagerSingleton.name,
                                             kFilterManagerSingleton.number);
}

int FilterManager::Filter(const JsonValue& event, JsonValue& out, u32 flags) {
  // The fallback of -2 marks a failure, since -1 already means that no white list is loaded;
  // callers see -1 for both.
  int result = RunGuardedOr("FilterManager::Filter", -2, [&] {
    ScopedLock guard(lock_);
    FacetFilterManager* facets = FacetFilterManager::GetInstance();
    int passed = -1;
    if (facets) {
      passed = facets->Filter(event, out, flags);
    } else {
      out.Reset();
    }
    // A missing facet manager leaves out null, which counts as a dropped event here.
    if ((flags & kFilterVerdictOnly) == 0) UpdateFilterCounters(event, out);
    return passed;
  });
  // A filter that failed lets nothing through.
  if (result == -2) {
    out.Reset();
    result = -1;
  }
  return result;
}

bool FilterManager::IsReady(const JsonValue& event) {
  return RunGuardedOr("FilterManager::IsReady", false, [&] {
    ScopedLock guard(lock_);
    FacetFilterManager* facets = FacetFilterManager::GetInstance();
    return facets && facets->IsReady(event);
  });
}

bool FilterManager::RemoveProduct(const std::string& productKey) {
  return RunGuardedOr("FilterManager::RemoveProduct", false, [&] {
    ScopedLock guard(lock_);
    // Get-only, so that removing a product does not create a manager just to find it empty.
    FacetFilterManager* facets = FacetFilterManager::GetInstance(kSingletonGetOnly);
    return facets && facets->RemoveProduct(productKey);
  });
}

// After three dropped events of a session the count is 3; the next one that passes gets "_pfc" 3
// and the entry is erased, so counting starts over. Events without a session id are not counted,
// and an out that already has "_pfc" changes nothing.
void FilterManager::UpdateFilterCounters(const JsonValue& event, JsonValue& out) {
  RunGuarded("FilterManager::UpdateFilterCounters", [&] {
    ScopedLock guard(lock_);
    if (out.HasMember("_pfc")) return;
    std::string session = event.GetMember("session_id").AsString();
    if (session.empty()) return;
    if (out.AsBool()) {
      auto found = filteredCounts_.find(session);
      if (found == filteredCounts_.end()) return;
      if (found->second > 0) out["_pfc"] = JsonValue(found->second);
      filteredCounts_.erase(found);
    } else {
      ++filteredCounts_[session];
    }
  });
}

u64 FilterManager::GetPendingCount(const std::string& sessionId) {
  ScopedLock guard(lock_);
  auto found = filteredCounts_.find(sessionId);
  return found == filteredCounts_.end() ? 0 : found->second;
}

bool FilterManager::BuildFacetsFromMoreData(JsonValue& request) {
  if (!request.HasMember("_moreData")) return false;
  // A copy: the members are written into the request that holds them.
  const JsonValue moreData = request.GetMember("_moreData");
  // A set, so a facet named by several attributes is listed once.
  std::set<std::string> facets;
  JsonValue names = moreData.GetKeys();
  for (int i = 0; i < names.Size(); ++i) {
    std::string name = names.At(i).AsString();
    if (name.empty() || name[0] == '_') continue;
    std::vector<std::string> pieces;
    Split(pieces, name, "_", 0, 2);
    // An attribute needs a facet before the underscore: "page_name" yields the facet "page", while
    // "page" alone is skipped, as are names that begin with an underscore.
    if (pieces.size() < 2) continue;
    request.GetOrCreatePath(name) = moreData.GetMember(name);
    facets.insert(pieces[0]);
  }
  if (facets.empty()) return false;
  for (const std::string& facet : facets) request["facets"].Insert(JsonValue(facet), -1, true);
  return true;
}

int FilterManager::IsCollectionEnabled(JsonValue& request) {
  return RunGuardedOr("FilterManager::IsCollectionEnabled", kNothingToTest, [&] {
    ScopedLock guard(lock_);
    if (!BuildFacetsFromMoreData(request)) return kNothingToTest;
    JsonValue out;
    // Filter handles its own failures and leaves out null, so a failed filter is reported as
    // kFilteredOut; a failure outside it gives kNothingToTest.
    Filter(request, out, kFilterVerdictOnly);
    return out.IsNull() ? kFilteredOut : kCollected;
  });
}

int FilterManager::UpdateEntitlement(const JsonValue& product) {
  return RunGuardedOr("FilterManager::UpdateEntitlement", kEntitlementNotLoaded, [&] {
    ScopedLock guard(lock_);
    FacetFilterManager* facets = FacetFilterManager::GetInstance(kSingletonGetOnly);
    if (!facets) return kEntitlementNotLoaded;
    // Product views a mutable object, so it gets a local copy, which must outlive the view.
    JsonValue copy = product;
    Product view(&copy);
    return facets->LoadEntitlementData(view) ? kEntitlementLoaded : kEntitlementNotLoaded;
  });
}

}  // namespace zel
