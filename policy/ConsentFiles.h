#pragma once

#include <string>

#include "platform/FilePath.h"

namespace zel {

// Where the client service keeps the consent files, all below the SDK data folder. This
// library only reads them. Names that come from outside (the user id of "ui.json", the
// host's locale) are checked before they become part of a path.

// The data folder \ "ui.json".
FilePath GetUserInfoFilePath();

// The "user_id" of that file; "" when the file, its text or the member is missing, or the
// member is not a string.
std::string ReadUserId(const FilePath& userInfoFile);

// A user id that can serve as a file name: no "\" or "/", no "..", no ":" and no NUL.
bool IsSafeUserId(const std::string& userId);

// The data folder \ "UserConsent" \ <user id>.json; "UnNamed" stands for an empty or unsafe
// user id.
FilePath GetUserConsentFilePath(const std::string& userId);

// The locale when it holds only ASCII letters, digits, "_" and "-" (an empty one included),
// else "en".
std::string MakeSafeLocale(const std::string& locale);

// The file name stem of a locale's dialog copy: the safe locale normalized (en_us -> en-US),
// "en" when that is empty.
std::string GetDialogStringsFileStem(const std::string& locale);

// The data folder \ "UserConsent" \ <stem>.json.
FilePath GetDialogStringsFilePath(const std::string& locale);

}  // namespace zel
