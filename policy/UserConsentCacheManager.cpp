#include "policy/UserConsentCacheManager.h"

#include <vector>

#include "foundation/Log.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/ScopedLock.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextUtils.h"
#include "platform/CUnzipper.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"
#include "platform/ModuleResource.h"
#include "policy/BuiltInDialogCopy.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "policy/ConsentFiles.h"
#include "policy/JsonShape.h"
#include "policy/ScopedUnpackFolder.h"

namespace zel {
namespace {

constexpr const char* kDialogKeys[] = {"title",        "subtitle",      "richText",
                                       "okButtonText", "selectAllText", "copies"};

struct LegacyKey {
  const char* legacy;
  const char* current;
};
constexpr LegacyKey kLegacyKeys[] = {{"DialogTitle", "title"},
                                     {"DialogSubTitle", "subtitle"},
                                     {"DialogIntroduction", "richText"},
                                     {"DialogOK", "okButtonText"}};

std::string Text(const JsonValue& value) { return value.ToText().ToString(); }

struct UiLibraryPath {
  RecursiveMutex lock;
  std::string path;
};

// Allocated once and never deleted, so a call that comes while static objects are being destroyed
// still finds a live lock and path.
UiLibraryPath& TestUiLibrary() {
  static UiLibraryPath* library = new UiLibraryPath();
  return *library;
}

// Returns a copy made under the lock, so the caller can go on using it while another thread swaps
// the path.
std::string UiLibraryPathInForce() {
  UiLibraryPath& library = TestUiLibrary();
  ScopedLock guard(library.lock);
  return library.path.empty() ? UserConsentCacheManager::kUiLibraryName : library.path;
}

// Writes the package into folder and extracts it there; the folder is used whatever of it
// could be extracted.
void UnpackDefaultCopyPackage(const FilePath& folder) {
  const std::string library = UiLibraryPathInForce();
  std::vector<u8> bytes;
  // A failed load is only logged and the steps below still run; GetDefaultCopy then finds no file
  // that parses and takes the built-in text.
  if (LoadResourceFromModule(bytes, library, UserConsentCacheManager::kPackageResource) == 0) {
    ZEL_LOG(kLogError, "UCDC_DEFCOPY,110 resource not found in %s", library.c_str());
  }
  FilePath zip = ReplaceExtension(
      AppendPath(folder, FilePath(UserConsentCacheManager::kPackageResource)), L".zip");
  WriteFileData(zip, bytes.data(), static_cast<i64>(bytes.size()), 0, nullptr, nullptr);
  {
    // The inner block ends the unzipper before the archive is deleted, so a handle it may hold on
    // the file cannot stop the deletion.
    CUnzipper unzipper(zip.Value());
    if (!unzipper.UnzipAll(&folder)) {
      ZEL_LOG(kLogError, "Cannot extract %ss to %s - %s", zip.ToUtf8().c_str(),
              folder.ToUtf8().c_str(), GetWindowsErrorText(0xFFFFFFFF).c_str());
    }
  }
  DeleteFileForced(zip);
}

// The element of "copies" whose "order" is 1, else the first; null when there is none.
JsonValue* FindFirstConsent(JsonValue& copy) {
  // Tested through GetMember first, because operator[] below is the writing access and is meant
  // for a list that exists.
  if (!copy.GetMember("copies").IsArray()) return nullptr;
  JsonValue& copies = copy["copies"];
  int count = copies.Size();
  // Position 0 is the fallback. Orders 2, 1, 3 give index 1; orders 2, 3 give index 0; an empty
  // list leaves -1 and the result is null.
  int first = count > 0 ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    if (copies.At(i).GetMember("order").AsDouble() == 1.0) {
      first = i;
      break;
    }
  }
  // The caller writes members into the element, so a text or a number in its place is refused.
  if (first < 0 || !IsJsonObjectOrEmpty(copies.At(first))) return nullptr;
  return &copies[first];
}

void ApplyDefaultOptionRule(JsonValue& copy) {
  ConfigurationManager* config = ConfigurationManager::GetInstance();
  // Without a configuration the setting has its default, 0: the rule applies.
  if (config &&
      config->GetIntValue(config_keys::kUserPrefNoDefaultRule, kConfigScopeGlobal, false, 0) != 0) {
    return;
  }
  JsonValue* first = FindFirstConsent(copy);
  if (!first) {
    ZEL_LOG(kLogWarn, "UserConsentCacheManager: Cannot find first consent - %s",
            Text(copy).c_str());
    return;
  }
  if (!first->HasMember("enabled")) (*first)["enabled"] = false;
  if (!first->HasMember("prechecked")) (*first)["prechecked"] = true;
}

}  // namespace

std::string UserConsentCacheManager::SetUiLibraryPathForTesting(std::string path) {
  UiLibraryPath& library = TestUiLibrary();
  ScopedLock guard(library.lock);
  // After the swap the parameter holds the previous path, which is what the caller gets back.
  library.path.swap(path);
  return path;
}

bool GetDefaultCopy(const FilePath& folder, JsonValue& out, const std::string& locale) {
  std::string language;
  // The locale is made safe before anything else, since each candidate below becomes a file name
  // inside folder.
  std::string normalized = NormalizeLocale(MakeSafeLocale(locale), language);
  std::vector<std::string> candidates;
  // With a normalized name "de-DE" and the language "de" the files tried are de-DE.json, de.json
  // and en.json. Empty names are dropped, as they would ask for a file called ".json".
  for (const std::string& candidate : {normalized, language, std::string("en")}) {
    if (!candidate.empty()) candidates.push_back(candidate);
  }
  FilePath chosen;
  if (!folder.IsEmpty()) {
    for (const std::string& candidate : candidates) {
      FilePath file = AppendPath(folder, FilePath(candidate + ".json"));
      // Existence alone decides the choice. A file that is there but does not parse leads to the
      // built-in copy, not to the next candidate.
      if (PathExists(file)) {
        chosen = file;
        break;
      }
    }
    if (chosen.IsEmpty()) chosen = AppendPath(folder, FilePath("en.json"));
  }
  out.Reset();
  // An empty document counts as not parsed, since it could supply no key. An empty folder path
  // leaves chosen empty and ends here too.
  bool parsed = !chosen.IsEmpty() && out.Parse(ReadTextFile(chosen)) && out.Size() > 0 &&
                IsJsonObjectOrEmpty(out);
  if (!parsed) {
    ZEL_LOG(kLogWarn,
            "GetDefaultCopy: resource not found, using hardcoded fallback for locale '%s'",
            locale.c_str());
    out.Reset();
    out.Parse(GetBuiltInDialogCopyText());
  }
  // Runs for both sources, so the built-in copy gets the same defaults as a package file.
  ApplyDefaultOptionRule(out);
  return parsed;
}

bool UserConsentCacheManager::FillMissingDialogKeys(JsonValue& document,
                                                    const std::string& locale) {
  // Keys are written into document below, so anything that is not an object with members is
  // replaced by an empty value first.
  if (!IsJsonObjectOrEmpty(document) || document.Size() == 0) document.Reset();
  std::vector<const char*> missing;
  std::string missingText;
  for (const char* key : kDialogKeys) {
    if (document.GetMember(key).AsBool()) continue;
    missing.push_back(key);
    missingText += missingText.empty() ? key : std::string(",") + key;
  }
  // A complete document returns before any folder is made or library read, and its "locale" stays
  // as it was.
  if (missing.empty()) return false;
  if (document.Size() > 0) {
    ZEL_LOG(kLogWarn, "Found missing keys %s from %s", missingText.c_str(), Text(document).c_str());
  }
  const std::string safeLocale = MakeSafeLocale(locale);
  JsonValue copy;
  {
    // The folder lives only for this block; copy holds the parsed content by the time the files
    // are removed. When no folder could be made its path is empty, and GetDefaultCopy falls back
    // to the built-in text.
    ScopedUnpackFolder folder;
    if (folder.IsValid()) UnpackDefaultCopyPackage(folder.GetPath());
    GetDefaultCopy(folder.GetPath(), copy, safeLocale);
  }
  if (copy.Size() == 0) {
    ZEL_LOG(kLogError, "UserConsentCacheManager: Cannot get default copy for locale %s",
            safeLocale.c_str());
    return false;
  }
  for (const char* key : missing) {
    const JsonValue& value = copy.GetMember(key);
    // A key that the default copy lacks too is logged and left out; the others are still filled
    // and the result is still true.
    if (value.AsBool()) {
      document[key] = value;
    } else {
      ZEL_LOG(kLogError, "%s value missing from default copy", key);
    }
  }
  document["locale"] = safeLocale;
  return true;
}

void UserConsentCacheManager::AddLegacyDialogKeys(JsonValue& document) {
  if (!IsJsonObjectOrEmpty(document) || document.Size() == 0) document.Reset();
  for (const LegacyKey& key : kLegacyKeys) {
    if (document.HasMember(key.legacy)) continue;
    if (document.HasMember(key.current)) {
      // The value is copied out and the old member removed before the new one is added, so no
      // reference into document is held while its members change.
      JsonValue value = document.GetMember(key.current);
      document.RemoveMember(key.current);
      document[key.legacy] = std::move(value);
    } else {
      ZEL_LOG(kLogWarn, "Missing attribute %s", key.current);
    }
  }
  document["DialogLearnMore"] = kDialogLearnMoreText;
  document["DialogPrivacy"] = kDialogPrivacyText;
  document["DialogLearnMoreURL"] = kDialogLearnMoreUrl;
  document["DialogPrivacyURL"] = kDialogPrivacyUrl;
  // This takes the element at position 0, whatever its "order", while FindFirstConsent prefers the
  // one whose "order" is 1; the two can differ.
  const JsonValue& first = document.GetMember("copies").At(0);
  if (first.AsBool()) {
    // The name is copied into a value of its own because first refers into document, which this
    // assignment changes.
    document["DialogCheckBox"] = JsonValue(first.GetMember("consentName"));
  } else {
    document["DialogCheckBox"] = kDialogParticipationText;
  }
}

}  // namespace zel
