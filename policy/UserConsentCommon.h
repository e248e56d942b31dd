#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"
#include "policy/OptInStatus.h"

namespace zel {

// The cached consent state: a status and the consent document it was computed from. Starts
// "not ready" with no document. No lock: UserConsentSDKCore guards it.
class UserConsentCommon {
 public:
  UserConsentCommon() = default;

  // Drops what is cached; stores a copy of document when its "preferences" is a non-empty
  // array and computes the status from it. True when a document was stored.
  bool SetUserConsent(const JsonValue& document);
  // Stores preferences, already merged from a request, in place of the cached ones with the
  // status they give. For a change that must take effect before the files are read again.
  void SetPreferences(const JsonValue& preferences);
  // Caches an opt-out asked for while no consent file was read: the entries of that request
  // (empty for one without entries), status 4, until a consent file is read or the cache is
  // cleared. The dialog then still counts as not known.
  void SetRequestedOptOut(const JsonValue& preferences);
  // Whether what is cached came from a request, not from a consent file.
  bool IsFromRequest() const { return fromRequest_; }
  // Back to "not ready" with no document.
  void Clear(const char* reason);

  // The status; preferences (when given) receive a copy of the cached "preferences".
  u32 GetStatus(JsonValue* preferences) const;
  // 10 with no document, 11 while "userActionRequired" is true, else 0.
  u32 IsDialogShown() const;

  // 0 at the first entry whose "optIn" is the JSON boolean true; else 11 when every entry's
  // "optIn" is null or missing; else 4. Anything but a boolean true does not opt in.
  static u32 ComputeOptInStatus(const JsonValue& preferences);

  // Merges a consent request into cachedPreferences (a copy the caller owns): the request's
  // "preferences" entry by entry, matched by "consentId" ("-" matches by position), or, with
  // no entries, the single value of "OptIN" for every cached entry. True when a value changed.
  static bool SetOptedIn(JsonValue& cachedPreferences, const JsonValue& request);

  // The index of the cached entry that consentId names; index itself for "-" (when there is
  // such an entry); -1 for an empty id or no match.
  static int FindConsentIndex(const JsonValue& cachedPreferences, const std::string& consentId,
                              int index);

  // Whether request, with nothing cached to merge into, opts the user out: it has entries and
  // none is true, or it has none and an "OptIN" that is not true.
  static bool IsOptOutRequest(const JsonValue& request);

  // True only for the JSON boolean true.
  static bool IsTrue(const JsonValue& value);

 private:
  u32 status_ = kOptInStatusNotReady;
  JsonValue document_;
  bool fromRequest_ = false;
};

}  // namespace zel
