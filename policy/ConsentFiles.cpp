/*
 * Builds the paths of the consent files below the data folder and reads the user id that names one
 * of them. ReadUserId returns the id unchecked; GetUserConsentFilePath checks it. A locale passes
 * through MakeSafeLocale and NormalizeLocale before InConsentFolder makes a path of it.
 */
#include "policy/ConsentFiles.h"

#include "foundation/JsonValue.h"
#include "foundation/TextUtils.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"

namespace zel {
namespace {

constexpr const char* kUserInfoFileName = "ui.json";
constexpr const char* kConsentFolderName = "UserConsent";
constexpr const char* kUnnamedUser = "UnNamed";
constexpr const char* kDefaultLocale = "en";

bool IsLocaleCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

FilePath InConsentFolder(const std::string& stem) {
  // MakeSafeLocale lets no dot through, so ReplaceExtension has nothing to cut from such a stem.
  return AppendPath(GetDataDirectory(kConsentFolderName),
                    ReplaceExtension(FilePath(stem), L".json"));
}

}  // namespace

FilePath GetUserInfoFilePath() { return GetDataDirectory(kUserInfoFileName); }

std::string ReadUserId(const FilePath& userInfoFile) {
  std::string text = ReadTextFile(userInfoFile);
  if (text.empty()) return std::string();
  JsonValue info;
  if (!info.Parse(text)) return std::string();
  return info.GetMember("user_id").GetString().ToString();
}

bool IsSafeUserId(const std::string& userId) {
  // The length 4 keeps the NUL in the searched set; without it the literal would end before that
  // character.
  return userId.find_first_of(std::string("\\/:\0", 4)) == std::string::npos &&
         userId.find("..") == std::string::npos;
}

FilePath GetUserConsentFilePath(const std::string& userId) {
  // ReplaceExtension would cut an id at its last dot; the id is a whole name here.
  const std::string& name = userId.empty() || !IsSafeUserId(userId) ? kUnnamedUser : userId;
  return AppendPath(GetDataDirectory(kConsentFolderName), FilePath(name + ".json"));
}

std::string MakeSafeLocale(const std::string& locale) {
  for (char c : locale) {
    // One foreign character drops the whole locale instead of being cut out: "de.DE" gives "en",
    // not "deDE".
    if (!IsLocaleCharacter(c)) return kDefaultLocale;
  }
  return locale;
}

std::string GetDialogStringsFileStem(const std::string& locale) {
  std::string language;
  std::string normalized = NormalizeLocale(MakeSafeLocale(locale), language);
  return normalized.empty() ? kDefaultLocale : normalized;
}

FilePath GetDialogStringsFilePath(const std::string& locale) {
  return InConsentFolder(GetDialogStringsFileStem(locale));
}

}  // namespace zel
