#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"
#include "policy/ExpressionToken.h"
#include "policy/FilterWalkData.h"
#include "policy/PatternComparer.h"
#include "policy/ReferenceList.h"
#include "policy/RegexMatcherCache.h"

namespace zel {

class FacetFilterEntitlementData;
class OperatorManager;
class Product;

// One product's white lists: the loaded objects with their reference lists, the readiness
// state, the compiled patterns and conditions, and the entitlement document of its
// pre-filters. Every operation takes the data's recursive lock; the filter takes the filter
// manager's and the facet filter manager's locks before it.
class FacetFilterData : public FilterWalkData {
 public:
  enum State : i32 {
    kStateNew = 0,
    kStateReady = 1,
    // Loaded, but without a usable white list.
    kStateLoaded = 2,
    // "whitelist.json" missing or older than the update interval, or an expired white list
    // met before any valid one.
    kStateStale = 3,
  };

  // The results of AddWhitelist (and, as the last non-zero one, of LoadWhitelistFile).
  enum LoadResult : int {
    kLoadOk = 0,
    kLoadNotJson = 1,
    kLoadExpired = 2,
    kLoadNoIds = 3,
    kLoadNoFiltering = 4,
  };

  static constexpr const char* kWhitelistFileName = "whitelist.json";

  FacetFilterData();
  ~FacetFilterData();
  FacetFilterData(const FacetFilterData&) = delete;
  FacetFilterData& operator=(const FacetFilterData&) = delete;

  RecursiveMutex& GetLock() { return lock_; }

  // State 1.
  bool IsReady();
  i32 GetState();
  void SetState(i32 state);
  const FilePath& GetFolder() const { return folder_; }
  // The product's folder, worked out again only when the SDK data folder changed: every read
  // of a product member takes the product's lock.
  FilePath GetProductFolder(const Product& product);

  // Whether "whitelist.json" of the product folder is missing or older than the update
  // interval. The file's time is read again after each stale answer.
  bool IsStale(const FilePath& productFolder);
  // Makes the next IsStale read the file's time again.
  void ClearStaleTime();
  // Forgets everything loaded, then loads every ".json" file of folder; files that fail are
  // moved aside, each at most once. 0.
  int LoadWhitelistFolder(const FilePath& folder);
  // One file: an object or an array of white lists. movedAside tells whether it was moved.
  int LoadWhitelistFile(const FilePath& path, bool& movedAside);
  int AddWhitelist(const JsonValue& object, const FilePath& path, bool& movedAside);
  void BuildReferenceLists(const JsonValue& object);
  // Drops white lists, reference lists, caches and the entitlement data; state, stale time
  // and facet prefix stay.
  void Reset();
  int GetWhitelistCount();

  // "ent.json" is not a white list, in any case.
  static bool IsIgnoredWhitelistFile(const FilePath& path);
  static FilePath GetWhitelistFilePath(const FilePath& productFolder);

  // The pattern test of the rules and of "==": a reference-list pattern against the current
  // white list's lists, else the plain pattern test.
  bool Compare(const std::string& pattern, const std::string& text);
  // Handles only "$name" and "!$name" with both texts non-empty, and only when the current
  // white list has that list; handled tells.
  bool ReferenceListMatch(const std::string& pattern, const std::string& text, bool& handled);
  bool PatternMatch(const std::string& pattern, const std::string& text);

  // The same for a caller that holds the lock (the walk): a mutex is a kernel object, and the
  // walk compares hundreds of times per event.
  bool CompareLocked(const std::string& pattern, const std::string& text) override;
  bool ReferenceListMatchLocked(const std::string& pattern, const std::string& text,
                                bool& handled);
  // CompareLocked for the expression engine, while the walk holds the lock.
  PatternComparer* GetLockedComparer() override { return &lockedComparer_; }

  // Entitlement pre-filter.
  int LoadPreFilterCondition(const JsonValue& filtering);
  // With an event, refreshes the entitlement document first. True when the data has
  // entitlement data with a truthy document.
  bool HasEntitlementData(const JsonValue* event);
  bool HasEntitlementDataLocked(const JsonValue* event) override;
  // The entitlement data's Load; false (and nothing read) without an entitlement rule.
  bool LoadEntitlementData(const Product& product);
  // Null while no loaded white list has an entitlement rule.
  FacetFilterEntitlementData* GetEntitlementData() { return entitlement_.get(); }
  const JsonValue* GetEntitlementDocument() override;

  // Reduces event to out, the event as it may be sent; out stays null when nothing passes.
  // The number of attributes that passed, or -1 when no white list is loaded.
  int Filter(const JsonValue& event, JsonValue& out, u32 flags);

  // For the walk, under the data lock.
  const JsonValue& GetWhitelists() const override { return whitelists_; }
  int GetCurrentIndex() const override { return currentIndex_; }
  void SetCurrentIndex(int index) override { currentIndex_ = index; }
  const std::string& GetFacetPrefix() const override { return facetPrefix_; }
  void SetFacetPrefix(const std::string& prefix) override { facetPrefix_ = prefix; }
  PostfixCache& GetExpressionCache() override { return expressionCache_; }
  // Whether level-5 lines of the walk are wanted; decided once per Filter, since every look
  // at the logger takes the registry's lock.
  bool IsDebugLogging() const override { return debugLogging_; }
  // Found once: the registry lookup takes a lock, and the manager outlives every data.
  const OperatorManager* GetOperatorManager() override;
  const RegexMatcherCache& GetRegexCache() const { return regexCache_; }

 private:
  class LockedComparer : public PatternComparer {
   public:
    explicit LockedComparer(FacetFilterData& data) : data_(data) {}
    bool ComparePattern(const std::string& pattern, const std::string& text) override {
      return data_.CompareLocked(pattern, text);
    }

   private:
    FacetFilterData& data_;
  };

  // Moves a bad file aside unless this load moved it already.
  static void MoveAsideOnce(const FilePath& path, const wchar_t* suffix, bool& movedAside);

  i32 state_ = kStateNew;
  i64 staleTime_ = 0;  // Unix seconds; 0 = not computed
  std::vector<std::map<std::string, ReferenceList>> referenceLists_;  // one per white list
  JsonValue whitelists_;
  FilePath folder_;
  FilePath dataFolder_;     // the SDK data folder productFolder_ was made under
  FilePath productFolder_;
  std::unique_ptr<FacetFilterEntitlementData> entitlement_;
  int currentIndex_ = 0;
  std::string facetPrefix_;
  RegexMatcherCache regexCache_;
  PostfixCache expressionCache_;
  const OperatorManager* operators_ = nullptr;  // the singleton's; not owned
  bool debugLogging_ = false;
  LockedComparer lockedComparer_{*this};
  RecursiveMutex lock_;
};

}  // namespace zel
