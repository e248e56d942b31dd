#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "platform/FilePath.h"

namespace zel {

// Completes the consent-dialog copy that the client service provides: what it lacks comes
// from the default copy, a ZIP package of per-locale files in the UI library's resource
// "UCDC_DEFCOPY,110", else from the copy built into this library; then the key names that
// older hosts expect are added. Nothing is kept between calls; runs on the caller's thread
// without a lock.
class UserConsentCacheManager {
 public:
  // The UI library whose package is read; a relative name is looked for beside this library.
  static constexpr const char* kUiLibraryName = "ZelSDKUI.dll";
  static constexpr const char* kPackageResource = "UCDC_DEFCOPY,110";

  // Fills the keys "title", "subtitle", "richText", "okButtonText", "selectAllText" and
  // "copies" that document lacks or holds as a false value, and sets its "locale" to locale.
  // False when nothing was missing or no default copy could be had.
  static bool FillMissingDialogKeys(JsonValue& document, const std::string& locale);

  // Moves "title", "subtitle", "richText" and "okButtonText" to their older names (unless
  // those are there already) and sets the fixed link keys and "DialogCheckBox".
  static void AddLegacyDialogKeys(JsonValue& document);

  // Points the package reader at another UI library file; "" restores kUiLibraryName.
  // Returns the previous path ("" for kUiLibraryName).
  static std::string SetUiLibraryPathForTesting(std::string path);
};

// The default copy of locale from the unpacked package in folder: the normalized locale's
// file, else its language's, else "en"'s; the built-in copy when none parses. The first
// consent option becomes prechecked and not enabled unless "userPrefNoDefaultRule" is set or
// the copy says otherwise. True when a package file parsed.
bool GetDefaultCopy(const FilePath& folder, JsonValue& out, const std::string& locale);

}  // namespace zel
