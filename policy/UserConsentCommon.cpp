#include "policy/UserConsentCommon.h"

#include "foundation/Log.h"
#include "policy/JsonShape.h"

namespace zel {
namespace {

constexpr const char* kPreferences = "preferences";
constexpr const char* kOptIn = "optIn";
constexpr const char* kConsentId = "consentId";
constexpr const char* kAnyPosition = "-";

std::string Text(const JsonValue& value) { return value.ToText().ToString(); }

}  // namespace

bool UserConsentCommon::IsTrue(const JsonValue& value) { return value == JsonValue(true); }

bool UserConsentCommon::SetUserConsent(const JsonValue& document) {
  status_ = kOptInStatusNotReady;
  document_.Reset();
  fromRequest_ = false;
  const JsonValue& preferences = document.GetMember(kPreferences);
  // Entries are reached by index when a request is merged: only an array can be cached.
  if (preferences.IsArray() && preferences.Size() > 0) {
    document_ = document;
    status_ = ComputeOptInStatus(preferences);
  }
  ZEL_LOG(kLogInfo, "UserConsentCommon:SetUserConsent: computed optin status: %d-%s %s",
          static_cast<int>(status_), GetOptInStatusName(status_), Text(document_).c_str());
  return !document_.IsNull();
}

void UserConsentCommon::SetPreferences(const JsonValue& preferences) {
  // Replaces only this member; the rest of the document, "userActionRequired" among it, stays and
  // IsDialogShown answers as before. The shape is not checked here, so the caller has to pass
  // entries taken from this cache.
  document_[kPreferences] = preferences;
  status_ = ComputeOptInStatus(preferences);
  ZEL_LOG(kLogInfo,
          "UserConsentCommon:SetPreferences: applied before the consent file is read "
          "again: %d-%s",
          static_cast<int>(status_), GetOptInStatusName(status_));
}

void UserConsentCommon::SetRequestedOptOut(const JsonValue& preferences) {
  document_.Reset();
  document_[kPreferences] = preferences;
  status_ = kOptInStatusOptedOut;
  fromRequest_ = true;
  ZEL_LOG(kLogInfo,
          "UserConsentCommon:SetRequestedOptOut: applied before a consent file is read: %d-%s %s",
          static_cast<int>(status_), GetOptInStatusName(status_), Text(preferences).c_str());
}

void UserConsentCommon::Clear(const char* reason) {
  status_ = kOptInStatusNotReady;
  document_.Reset();
  fromRequest_ = false;
  ZEL_LOG(kLogDebug, "UserConsentCommon:Clear - user consent from memory - reason: %s",
          reason ? reason : "");
}

u32 UserConsentCommon::GetStatus(JsonValue* preferences) const {
  if (preferences) *preferences = document_.GetMember(kPreferences);
  return status_;
}

u32 UserConsentCommon::IsDialogShown() const {
  if (document_.IsNull() || fromRequest_) return kOptInStatusNotReady;
  return document_.GetMember("userActionRequired").AsBool() ? kOptInStatusOptedNull
                                                            : kOptInStatusOptedIn;
}

// One opt-in outweighs everything else, and one explicit refusal outweighs missing answers. Values
// false, true give opted in; false, null count one null of two and give opted out; null, null give
// opted null. With no entries 0 equals 0 and the result is opted null, which SetUserConsent avoids
// by asking for a non-empty array.
u32 UserConsentCommon::ComputeOptInStatus(const JsonValue& preferences) {
  int count = preferences.Size();
  int nulls = 0;
  for (int i = 0; i < count; ++i) {
    const JsonValue& optIn = preferences.At(i).GetMember(kOptIn);
    if (IsTrue(optIn)) return kOptInStatusOptedIn;
    if (optIn.IsNull()) ++nulls;
  }
  return nulls == count ? kOptInStatusOptedNull : kOptInStatusOptedOut;
}

bool UserConsentCommon::IsOptOutRequest(const JsonValue& request) {
  const JsonValue& requested = request.GetMember(kPreferences);
  if (requested.Size() == 0) return request.HasMember("OptIN") && !IsTrue(request.GetMember("OptIN"));
  for (int i = 0; i < requested.Size(); ++i) {
    if (IsTrue(requested.At(i).GetMember(kOptIn))) return false;
  }
  return true;
}

int UserConsentCommon::FindConsentIndex(const JsonValue& cachedPreferences,
                                        const std::string& consentId, int index) {
  int count = cachedPreferences.Size();
  // A position beyond the cached entries names none: writing there would append one.
  if (consentId == kAnyPosition) {
    return index >= 0 && index < count && IsJsonObjectOrEmpty(cachedPreferences.At(index)) ? index
                                                                                           : -1;
  }
  if (consentId.empty()) return -1;
  // The entry at the request's own position is tried before the search, so duplicate ids pair up
  // by place. With cached ids a, b, a, looking for "a" at index 2 gives 2, while "b" at index 0
  // falls through to the search and gives 1.
  if (index >= 0 && index < count &&
      cachedPreferences.At(index).GetMember(kConsentId).GetString().ToString() == consentId) {
    return index;
  }
  for (int i = 0; i < count; ++i) {
    if (cachedPreferences.At(i).GetMember(kConsentId).GetString().ToString() == consentId) {
      return i;
    }
  }
  return -1;
}

bool UserConsentCommon::SetOptedIn(JsonValue& cachedPreferences, const JsonValue& request) {
  const JsonValue& requested = request.GetMember(kPreferences);
  // Only a boolean true opts in: a request without entries and without "OptIN" is no
  // opt-in just because it has members.
  bool single = IsTrue(request.HasMember("OptIN") ? request.GetMember("OptIN")
                                                  : (requested.IsNull() ? request : requested));
  bool byEntry = requested.Size() > 0;
  const JsonValue& walked = byEntry ? requested : cachedPreferences;
  // The walk may write into cachedPreferences, which it also walks when there are no entries:
  // the count is taken first and entries are reached by index only.
  int count = walked.Size();
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    // Without request entries the walk goes over the cached ones, and the position id makes each
    // of them match itself.
    std::string id = byEntry ? requested.At(i).GetMember(kConsentId).GetString().ToString()
                             : std::string(kAnyPosition);
    int position = FindConsentIndex(cachedPreferences, id, i);
    if (position < 0) {
      ZEL_LOG(kLogWarn, "UserConsentCacheManager:SetOptedIn: skipping consent entry is invalid: %s",
              Text(walked.At(i)).c_str());
      // An entry that matches nothing does not fail the merge; the remaining ones are still
      // applied.
      continue;
    }
    bool value = byEntry ? IsTrue(requested.At(i).GetMember(kOptIn)) : single;
    // position comes from FindConsentIndex and is below the size, so this reaches an existing
    // entry. Cached entries that the request does not name keep their value.
    JsonValue& cached = cachedPreferences[position][kOptIn];
    if (cached != JsonValue(value)) {
      cached = JsonValue(value);
      changed = true;
    }
  }
  if (changed) {
    ZEL_LOG(kLogInfo, "UserConsentCommon:SetOptedIn: Opt-in updated:\n%s",
            Text(cachedPreferences).c_str());
  }
  return changed;
}

}  // namespace zel
