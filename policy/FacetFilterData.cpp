#include "policy/FacetFilterData.h"

#include <algorithm>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ScopedLock.h"
#include "foundation/TextUtils.h"
#include "foundation/TimeUtils.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigurationManager.h"
#include "policy/FacetFilterEntitlementData.h"
#include "policy/OperatorManager.h"
#include "policy/Product.h"
#include "policy/WhitelistPattern.h"
#include "policy/WhitelistWalk.h"

namespace zel {
namespace {

constexpr const wchar_t* kExpiredSuffix = L".expired";
constexpr const wchar_t* kInvalidSuffix = L".invalid";

std::string TextOf(const JsonValue& value) { return value.ToText().ToString(); }

}  // namespace

FacetFilterData::FacetFilterData() = default;
FacetFilterData::~FacetFilterData() = default;

const JsonValue* FacetFilterData::GetEntitlementDocument() {
  return entitlement_ ? &entitlement_->GetDocument() : nullptr;
}

bool FacetFilterData::IsReady() {
  ScopedLock guard(lock_);
  return state_ == kStateReady;
}

i32 FacetFilterData::GetState() {
  ScopedLock guard(lock_);
  return state_;
}

void FacetFilterData::SetState(i32 state) {
  ScopedLock guard(lock_);
  state_ = state;
}

int FacetFilterData::GetWhitelistCount() {
  ScopedLock guard(lock_);
  return whitelists_.Size();
}

FilePath FacetFilterData::GetProductFolder(const Product& product) {
  ScopedLock guard(lock_);
  FilePath dataFolder = GetDataDirectory(nullptr);
  // The folder is kept together with the data folder it was worked out under, and a change of the
  // latter makes it be asked for again.
  if (dataFolder_.IsEmpty() || dataFolder.Value() != dataFolder_.Value()) {
    productFolder_ = product.GetProductFolder();
    dataFolder_ = dataFolder;
  }
  return productFolder_;
}

FilePath FacetFilterData::GetWhitelistFilePath(const FilePath& productFolder) {
  if (productFolder.IsEmpty()) return FilePath();
  return AppendPath(productFolder, FilePath(kWhitelistFileName));
}

bool FacetFilterData::IsIgnoredWhitelistFile(const FilePath& path) {
  // Lowercasing the name first makes "ENT.JSON" match as well.
  return ToLower(GetFileName(path).Value()) == L"ent.json";
}

bool FacetFilterData::IsStale(const FilePath& productFolder) {
  ScopedLock guard(lock_);
  // Zero means that the time has not been worked out yet. A missing file returns before it is set,
  // so the next call looks for the file again.
  if (staleTime_ == 0) {
    FilePath file = GetWhitelistFilePath(productFolder);
    if (file.IsEmpty() || !PathExists(file)) return true;
    ConfigurationManager* config = ConfigurationManager::GetInstance();
    i64 hours = config ? config->GetIntValue(config_keys::kWhiteListUpdateInterval,
                                             kConfigScopeGlobal, false,
                                             config_keys::kWhiteListUpdateIntervalDefault)
                       : config_keys::kWhiteListUpdateIntervalDefault;
    // In seconds: a file written at 1000000 with an interval of 24 hours turns stale at 1000000 +
    // 24 * 3600 = 1086400.
    staleTime_ = GetFileModifiedTime(file) + hours * 3600;
  }
  if (GetTimeNow(kTimeUnitSeconds) >= staleTime_) {
    // Forgetting the time makes the next call read the file's time again, so a file replaced in
    // the meantime counts as fresh.
    staleTime_ = 0;
    return true;
  }
  return false;
}

void FacetFilterData::ClearStaleTime() {
  ScopedLock guard(lock_);
  staleTime_ = 0;
}

// Drops what came from the loaded files, including the caches. The state, the stale time and the
// remembered folders stay as they were.
void FacetFilterData::Reset() {
  ScopedLock guard(lock_);
  whitelists_.Reset();
  regexCache_.Clear();
  expressionCache_.clear();
  entitlement_.reset();
  referenceLists_.clear();
  currentIndex_ = 0;
}

void FacetFilterData::MoveAsideOnce(const FilePath& path, const wchar_t* suffix,
                                    bool& movedAside) {
  // The flag belongs to one file and is shared by all objects in it. When an expired object has
  // already moved the file to ".expired", the later ".invalid" request from LoadWhitelistFolder
  // does nothing instead of reaching for a file that is gone.
  if (movedAside) return;
  movedAside = true;
  MoveFileAside(path, suffix);
}

int FacetFilterData::LoadWhitelistFolder(const FilePath& folder) {
  ScopedLock guard(lock_);
  Reset();
  folder_ = folder;
  ZEL_LOG(kLogInfo, "Loading whitelist JSON files from folder %s", folder.ToUtf8().c_str());
  if (!folder.IsEmpty()) {
    for (const FilePath& file : ListJsonFiles(folder)) {
      bool movedAside = false;
      // A failed file does not stop the loop. Objects of an array that were accepted stay loaded
      // even when another object in it causes the file to be moved aside.
      if (LoadWhitelistFile(file, movedAside) != kLoadOk) {
        MoveAsideOnce(file, kInvalidSuffix, movedAside);
      }
    }
  }
  ZEL_LOG(kLogInfo, "END: Loading whitelist JSON files from folder %s. Number of files loaded: %d",
          folder.ToUtf8().c_str(), whitelists_.Size());
  return 0;
}

int FacetFilterData::LoadWhitelistFile(const FilePath& path, bool& movedAside) {
  ScopedLock guard(lock_);
  // Reported as loaded, since any other result would make LoadWhitelistFolder move the file aside.
  if (IsIgnoredWhitelistFile(path)) return kLoadOk;
  std::string text = ReadTextFile(path);
  ZEL_LOG(kLogDebug, "Loading whitelist from %s", path.ToUtf8().c_str());
  JsonValue parsed;
  if (!parsed.Parse(text)) {
    ZEL_LOG(kLogError, "Invalid json file: %s. Content: %s", path.ToUtf8().c_str(), text.c_str());
    return kLoadNotJson;
  }
  if (parsed.IsArray() && parsed.Size() > 0) {
    int result = kLoadOk;
    for (int i = 0; i < parsed.Size(); ++i) {
      int one = AddWhitelist(parsed.At(i), path, movedAside);
      // The last failure wins and a later success does not hide it: the results ok, expired, ok
      // give expired for the file.
      if (one != kLoadOk) result = one;
    }
    return result;
  }
  // A single object is passed on whole, and so is an empty array.
  return AddWhitelist(parsed, path, movedAside);
}

int FacetFilterData::AddWhitelist(const JsonValue& object, const FilePath& path,
                                  bool& movedAside) {
  ScopedLock guard(lock_);
  // An object without "version" is not stored, yet it makes the state ready: ready can therefore
  // go with a whitelist count of 0.
  if (!object.HasMember("version")) {
    state_ = kStateReady;
    return kLoadOk;
  }
  i64 expiration = object.GetMember("expiration").AsInt64();
  // A negative time never expires, while 0 already has. The comparison is strict, so an object
  // that expires at 5000 is still accepted when the clock reads 5000.
  if (expiration >= 0 && expiration < GetTimeNow(kTimeUnitMilliseconds)) {
    // The formatter reads 0 as now; the earliest time it can show stands for it.
    ZEL_LOG(kLogError, "whitelist json file expired on %s: %s. Content: %s",
            FormatTimestamp(kTimeUnitMilliseconds, std::max<i64>(expiration, 1)).c_str(),
            path.ToUtf8().c_str(), TextOf(object).c_str());
    MoveAsideOnce(path, kExpiredSuffix, movedAside);
    // An expired object never lowers a ready state, and a good one met later still raises stale to
    // ready; the order of the files does not matter here.
    if (state_ != kStateReady) state_ = kStateStale;
    return kLoadExpired;
  }
  if (object.GetMember("experiment_dashboard_id").AsString().empty()) {
    ZEL_LOG(kLogError, "experiment_dashboard_id missing from json file: %s. Content: %s",
            path.ToUtf8().c_str(), TextOf(object).c_str());
    return kLoadNoIds;
  }
  if (object.GetMember("experiment_collection_id").AsString().empty()) {
    ZEL_LOG(kLogError, "experiment_collection_id missing from json file: %s. Content: %s",
            path.ToUtf8().c_str(), TextOf(object).c_str());
    return kLoadNoIds;
  }
  const JsonValue& filtering = object.GetMember("filtering");
  if (filtering.GetKeys().IsNull()) {
    ZEL_LOG(kLogError, "filtering rule missing from json file: %s. Content: %s",
            path.ToUtf8().c_str(), TextOf(object).c_str());
    return kLoadNoFiltering;
  }
  // Runs only after the checks above, so a rejected object cannot create the entitlement data.
  LoadPreFilterCondition(filtering);
  state_ = kStateReady;
  // This insertion and the push in BuildReferenceLists belong together: ReferenceListMatchLocked
  // uses one index for both containers, and skipping either would pair a whitelist with the lists
  // of another.
  whitelists_.Insert(object, -1, false);
  BuildReferenceLists(object);
  return kLoadOk;
}

// Splits each reference list into plain texts, found by one set lookup, and patterns, which must
// be tried one by one. From "abc", "!x" and "a.*", the first goes into the set and the other two
// become patterns.
void FacetFilterData::BuildReferenceLists(const JsonValue& object) {
  ScopedLock guard(lock_);
  std::map<std::string, ReferenceList> lists;
  const JsonValue& source = object.GetMember("filtering").GetMember("reference_list");
  JsonValue names = source.GetKeys();
  for (int i = 0; i < names.Size(); ++i) {
    std::string name = names.At(i).AsString();
    const JsonValue& elements = source.GetMember(name);
    if (!elements.IsArray() || elements.Size() == 0) continue;
    ReferenceList& list = lists[name];
    // Counts the source elements, not the stored ones: "a" twice gives 2 here but a single entry
    // in the set. ReferenceListMatchLocked compares this number with the size of the JSON list.
    list.elementCount = elements.Size();
    for (int e = 0; e < elements.Size(); ++e) {
      const JsonValue& element = elements.At(e);
      // An element that has elements of its own becomes an empty pattern, just as in the
      // unprepared loop of ReferenceListMatchLocked, so both ways treat it alike.
      std::string text = element.Size() > 0 ? std::string() : element.AsString();
      if (!text.empty() && text[0] != '!' && !HasRegexCharacters(text)) {
        list.exactValues.insert(text);
      } else {
        list.patterns.push_back(text);
      }
    }
  }
  // Pushed even when the object has no reference lists, because the position must equal that of
  // the whitelist.
  referenceLists_.push_back(std::move(lists));
}

bool FacetFilterData::Compare(const std::string& pattern, const std::string& text) {
  ScopedLock guard(lock_);
  return CompareLocked(pattern, text);
}

bool FacetFilterData::CompareLocked(const std::string& pattern, const std::string& text) {
  bool handled = false;
  bool result = ReferenceListMatchLocked(pattern, text, handled);
  // The result counts only when a list was really consulted; otherwise the pattern is matched
  // directly against the text.
  return handled ? result : MatchPattern(pattern, text, &regexCache_);
}

bool FacetFilterData::ReferenceListMatch(const std::string& pattern, const std::string& text,
                                         bool& handled) {
  ScopedLock guard(lock_);
  return ReferenceListMatchLocked(pattern, text, handled);
}

// Sets handled to true only when the pattern refers to a non-empty list of the current whitelist.
// With handled false the returned false is no verdict, and the caller has to decide by other
// means.
bool FacetFilterData::ReferenceListMatchLocked(const std::string& pattern,
                                               const std::string& text, bool& handled) {
  handled = false;
  std::string name;
  int flags = AnalysePattern(pattern, &name);
  if ((flags & kPatternReference) == 0 || pattern.empty() || text.empty()) return false;
  const JsonValue& list = whitelists_.At(currentIndex_)
                              .GetMember("filtering")
                              .GetMember("reference_list")
                              .GetMember(name);
  if (!list.IsArray() || list.Size() == 0) return false;
  handled = true;
  bool matched = false;
  const ReferenceList* built = nullptr;
  // The prepared lists are used only when the index is in range and the element count agrees with
  // the JSON list; in other cases the elements are matched straight from the JSON.
  if (currentIndex_ >= 0 && static_cast<size_t>(currentIndex_) < referenceLists_.size()) {
    auto found = referenceLists_[currentIndex_].find(name);
    if (found != referenceLists_[currentIndex_].end() &&
        found->second.elementCount == list.Size()) {
      built = &found->second;
    }
  }
  if (built) {
    matched = built->exactValues.count(text) != 0;
    // Starts only when the set lookup failed, and stops at the first pattern that matches.
    for (size_t i = 0; !matched && i < built->patterns.size(); ++i) {
      matched = MatchPattern(built->patterns[i], text, &regexCache_);
    }
  } else {
    for (int i = 0; !matched && i < list.Size(); ++i) {
      const JsonValue& element = list.At(i);
      matched = MatchPattern(element.Size() > 0 ? std::string() : element.AsString(), text,
                             &regexCache_);
    }
  }
  // Negation applies to the list as a whole. For a negated reference to a list of "a" and "b", the
  // text "a" gives false and "c" gives true.
  return (flags & kPatternNegated) ? !matched : matched;
}

bool FacetFilterData::PatternMatch(const std::string& pattern, const std::string& text) {
  ScopedLock guard(lock_);
  // Unlike Compare, this does not look into the reference lists, but it shares their regex cache.
  return MatchPattern(pattern, text, &regexCache_);
}

int FacetFilterData::LoadPreFilterCondition(const JsonValue& filtering) {
  ScopedLock guard(lock_);
  const JsonValue& condition = filtering.GetMember("pre_filter_condition");
  if (!condition.AsBool()) {
    ZEL_LOG(kLogDebug, "FacetFilterData:LoadPreFilterCondition - No pre_filter_condition found");
    return 0;
  }
  std::string text = condition.AsString();
  if (FacetFilterEntitlementData::IsEntitlementRule(text)) {
    // One entitlement object serves all loaded whitelists: the first entitlement rule creates it,
    // and later ones leave it and its document alone.
    if (!entitlement_) {
      ZEL_LOG(kLogDebug, "FacetFilterData:LoadPreFilterCondition - pre_filter_condition loaded as - %s",
              text.c_str());
      entitlement_ = std::make_unique<FacetFilterEntitlementData>();
    }
  } else {
    ZEL_LOG(kLogDev,
            "FacetFilterData:LoadPreFilterCondition - pre_filter_condition does not contain "
            "entitlement rule - %s",
            TextOf(condition).c_str());
  }
  return 0;
}

bool FacetFilterData::HasEntitlementData(const JsonValue* event) {
  ScopedLock guard(lock_);
  return HasEntitlementDataLocked(event);
}

bool FacetFilterData::HasEntitlementDataLocked(const JsonValue* event) {
  // With a null event nothing is refreshed, and the answer rests on the document already held.
  if (event && entitlement_) {
    // A read-only view: the product never writes through it here.
    Product product(const_cast<JsonValue*>(event));
    entitlement_->Refresh(product);
  }
  return entitlement_ && entitlement_->GetDocument().AsBool();
}

bool FacetFilterData::LoadEntitlementData(const Product& product) {
  ScopedLock guard(lock_);
  if (entitlement_) return entitlement_->Load(product);
  ZEL_LOG(kLogDebug,
          "FacetFilterData::LoadEntitlementData: Ignored - No entitlement pre condition found for %s",
          product.GetDefaultKey().ToString().c_str());
  return false;
}

const OperatorManager* FacetFilterData::GetOperatorManager() {
  // Asked for at first use and then kept; a null answer is not remembered, so the next call asks
  // again.
  if (!operators_) operators_ = OperatorManager::GetInstance();
  return operators_;
}

int FacetFilterData::Filter(const JsonValue& event, JsonValue& out, u32 flags) {
  ScopedLock guard(lock_);
  // Emptied before the event is read, so out must not be the event itself. It is also empty when
  // -1 is returned.
  out.Reset();
  // -1 tells that no whitelist is loaded, so there was nothing to walk.
  if (whitelists_.Size() == 0) return -1;
  // Only gets the logger, so filtering does not create one; without a logger, debug logging is off
  // for this call.
  Logger* logger = Logger::GetInstance(kSingletonGetOnly);
  debugLogging_ = logger && logger->IsEnabled(kLogDebug);
  WhitelistWalk walk(*this, event, flags);
  int total = walk.Run(out);
  // Back to the first whitelist, so that a Compare after the walk does not depend on where the
  // walk ended.
  currentIndex_ = 0;
  return total;
}

}  // namespace zel
