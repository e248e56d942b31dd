#pragma once

#include <map>
#include <string>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

// The one door to the white-list filter. Serialises every filtering call under its lock and
// counts, per session, the events the filter dropped since the last one that passed; the next
// event of that session that goes out carries the count as "_pfc". Any thread.
class FilterManager : public Singleton {
 public:
  // Results of IsCollectionEnabled.
  static constexpr int kCollected = 0;
  static constexpr int kNothingToTest = 3;
  static constexpr int kFilteredOut = 9;
  // Results of UpdateEntitlement.
  static constexpr int kEntitlementLoaded = 0;
  static constexpr int kEntitlementNotLoaded = 8;

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static FilterManager* GetInstance(int mode = kSingletonGetOrCreate);

  FilterManager() = default;
  ~FilterManager() override = default;
  void OnRelease() override {}

  // out receives the event as it may be sent, or stays null when the filter drops it. Unless
  // flags has bit 4 the session's counter follows the verdict. Returns the number of
  // attributes that passed, or -1 when the product has no white list loaded.
  int Filter(const JsonValue& event, JsonValue& out, u32 flags);
  // Whether the event's product has white lists ready; while not, events go out unfiltered.
  bool IsReady(const JsonValue& event);
  // Drops the filter data of a product key ("&" form); true when there was some.
  bool RemoveProduct(const std::string& productKey);
  // 0 when the request (with "_moreData") would be collected, 9 when it would be filtered
  // out, 3 when "_moreData" names no facet attribute. Changes the request; counts nothing.
  int IsCollectionEnabled(JsonValue& request);
  // Adds "_pfc" to an out that passes and has a pending count, or counts a dropped (empty)
  // out for the event's "session_id".
  void UpdateFilterCounters(const JsonValue& event, JsonValue& out);
  // 0 when the product's "ent.json" was read, 8 otherwise.
  int UpdateEntitlement(const JsonValue& product);

  // Copies the "_moreData" attributes into the request and lists their facets; false when
  // there are none.
  static bool BuildFacetsFromMoreData(JsonValue& request);

  // The pending count of a session (0 when none).
  u64 GetPendingCount(const std::string& sessionId);

 private:
  RecursiveMutex lock_;
  std::map<std::string, u64> filteredCounts_;
};

}  // namespace zel
