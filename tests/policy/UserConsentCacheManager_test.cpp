/*
 * Checks how a consent dialog document gets the texts it lacks. FillMissingDialogKeys unpacks a
 * package from the UI library into a ScopedUnpackFolder, GetDefaultCopy picks a file there by
 * locale, and a built-in copy takes over when the package gives nothing usable. The tests swap the
 * library path, the temporary folder or the attribute probe to force each path, then look at the
 * title, the log and what is left on disk. AddLegacyDialogKeys is a separate step that gives a
 * document the older Dialog key names.
 */
#include "policy/UserConsentCacheManager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "platform/FileIo.h"
#include "policy/BuiltInDialogCopy.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ScopedUnpackFolder.h"
#include "tests/policy/ConsentTestFixture.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using test::ConsentTest;
using test::LogCapture;
using test::ParseJson;
using test::StandInUiLibrary;

// The English text in the package is titled "Help us improve", so this longer title shows that the
// built-in copy was used.
constexpr const char* kBuiltInTitle = "Help us improve our products";

class DialogCopyTest : public ConsentTest {
 protected:
  // The title of an empty document completed for locale.
  std::string FilledTitle(const std::string& locale) {
    JsonValue document;
    // True means that keys were filled, from whichever source; the built-in copy gives true here
    // as well. GetDefaultCopy differs: it returns false when it falls back.
    EXPECT_TRUE(UserConsentCacheManager::FillMissingDialogKeys(document, locale)) << locale;
    return document.GetMember("title").AsString();
  }
  // The temporary folder holds nothing after an unpacking.
  void ExpectTempFolderEmpty() {
    std::vector<std::wstring> left = test::List(TempFolderPath());
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : WStringToUtf8(left[0]));
  }
};

TEST_F(DialogCopyTest, LocaleFallsBackThroughThePackage) {
  struct Case {
    const char* locale;
    const char* title;
  };
  // "fr_ca" and "FR-CA" both find the Canadian text. "fr_be" has no text of its own and takes the
  // French one, while "de_de" and the empty locale end at English. "../fr" is not followed as a
  // path and also ends at English.
  const Case cases[] = {
      {"fr_ca", "Aidez-nous (Canada)"}, {"FR-CA", "Aidez-nous (Canada)"},
      {"fr_be", "Aidez-nous"},          {"fr", "Aidez-nous"},
      {"de_de", "Help us improve"},     {"", "Help us improve"},
      {"../fr", "Help us improve"},
  };
  for (const Case& c : cases) {
    JsonValue document;
    ASSERT_TRUE(UserConsentCacheManager::FillMissingDialogKeys(document, c.locale)) << c.locale;
    EXPECT_EQ(c.title, document.GetMember("title").AsString()) << c.locale;
    EXPECT_EQ(3, document.GetMember("copies").Size()) << c.locale;
    // The document records the locale that was asked for, not the file that served it: "de_de"
    // stays although the text is English. Only the path-like locale is replaced, by "en".
    EXPECT_EQ(c.locale[0] == '.' ? "en" : c.locale, document.GetMember("locale").AsString());
    ExpectTempFolderEmpty();
  }
}

// Three different causes, each with its own log line, must end in the same fallback.
TEST_F(DialogCopyTest, UnreadablePackagesGiveTheBuiltInCopy) {
  struct Case {
    const char* name;
    std::string library;
    const char* log;
  };
  const Case cases[] = {
      {"no resource", StandInUiLibrary(L"ZelSDKUI_NoZip"),
       "UCDC_DEFCOPY,110 resource not found in"},
      {"damaged zip", StandInUiLibrary(L"ZelSDKUI_DamagedZip"), "Cannot extract"},
      {"no library", StandInUiLibrary(L"NoSuchLibrary"), "UCDC_DEFCOPY,110 resource not found in"},
  };
  for (const Case& c : cases) {
    test::ScopedSeam<std::string> library(&UserConsentCacheManager::SetUiLibraryPathForTesting,
                                          c.library);
    // A new capture for each row, so a message logged for an earlier library cannot satisfy this
    // one.
    LogCapture log;
    EXPECT_EQ(kBuiltInTitle, FilledTitle("fr_ca")) << c.name;
    EXPECT_TRUE(log.Has(c.log)) << c.name;
    EXPECT_TRUE(
        log.Has("GetDefaultCopy: resource not found, using hardcoded fallback for locale "
                "'fr_ca'"))
        << c.name;
    ExpectTempFolderEmpty();
  }
}

// This copy stands in when the package cannot be used, so it has to carry each key that
// FillMissingDialogKeys fills: the five texts and the copies.
TEST_F(DialogCopyTest, BuiltInCopyIsComplete) {
  JsonValue copy;
  ASSERT_TRUE(copy.Parse(GetBuiltInDialogCopyText()));
  for (const char* key : {"title", "subtitle", "richText", "okButtonText", "selectAllText"}) {
    EXPECT_FALSE(copy.GetMember(key).GetString().IsEmpty()) << key;
  }
  EXPECT_EQ("en", copy.GetMember("locale").AsString());
  const JsonValue& copies = copy.GetMember("copies");
  // Stops the test on a wrong count, since the loop below reads indexes 0 to 2.
  ASSERT_EQ(3, copies.Size());
  const char* ids[] = {"TOLV_PUD_CONTRACTUAL_NECESSITY_DESKTOP",
                       "TOLV_PUD_OPTIMIZATION_IMPROVEMENT_DESKTOP",
                       "TOLV_PUD_GO_TO_MARKET_DESKTOP"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ids[i], copies.At(i).GetMember("consentId").AsString());
    // Orders count from 1 while indexes count from 0, so the first option has order 1, the value
    // the default option rule looks for.
    EXPECT_EQ(i + 1, copies.At(i).GetMember("order").AsInt());
    EXPECT_FALSE(copies.At(i).GetMember("consentName").GetString().IsEmpty());
    EXPECT_FALSE(copies.At(i).GetMember("consentText").GetString().IsEmpty());
  }
}

TEST_F(DialogCopyTest, EscapingEntryIsNotWrittenOutside) {
  LogCapture log;
  // The French file comes out before the bad entry is reached, so its title is still used although
  // the extraction reports a failure.
  EXPECT_EQ("Aidez-nous", FilledTitle("fr"));
  // The package's last entry is "../x.json"; extraction stops there.
  EXPECT_TRUE(log.Has("Cannot extract"));
  // "../x.json" resolved from an unpack folder would land directly in the temporary folder.
  EXPECT_FALSE(test::Exists(TempFolderPath() + L"\\x.json"));
  EXPECT_FALSE(test::Exists(temp_.Join(L"x.json")));
  ExpectTempFolderEmpty();
}

TEST_F(DialogCopyTest, LeftoversOfAnEarlierRunAreNotTaken) {
  // A folder of the old fixed name, as a crashed run of this thread would leave it.
  std::wstring stale = TempFolderPath() + L"\\zelloc_" + std::to_wstring(GetCurrentPid()) + L"_" +
                       std::to_wstring(GetCurrentTid());
  // These are the names the fallback for "fr_ca" can reach, so reading the stale folder at any
  // step would show the title "stale".
  for (const char* name : {"en.json", "fr.json", "fr-CA.json"}) {
    ASSERT_TRUE(WriteStringToFile(FilePath(stale + L"\\" + Utf8ToWString(name)),
                                  R"({"title":"stale","copies":[{"consentId":"S"}]})", nullptr,
                                  nullptr));
  }
  EXPECT_EQ("Aidez-nous (Canada)", FilledTitle("fr_ca"));
  // Now the package yields no files of its own. Stale ones must still not be picked up, and the
  // built-in copy is expected.
  test::ScopedSeam<std::string> noZip(&UserConsentCacheManager::SetUiLibraryPathForTesting,
                                      StandInUiLibrary(L"ZelSDKUI_NoZip"));
  EXPECT_EQ(kBuiltInTitle, FilledTitle("fr_ca"));
  // Someone else's folder is left as it is; ours are gone.
  EXPECT_EQ(std::vector<std::wstring>({stale.substr(TempFolderPath().size() + 1)}),
            test::List(TempFolderPath()));
}

// Keeps the directory bit set for each path, so a refusal has to come from the reparse point bit.
u32 ReportReparsePoint(const FilePath&) {
  return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
}

TEST_F(DialogCopyTest, ReparsePointIsNotUsed) {
  LogCapture log;
  {
    test::ScopedSeam<ScopedUnpackFolder::AttributesProbe> probe(
        &ScopedUnpackFolder::SetAttributesProbeForTesting, &ReportReparsePoint);
    EXPECT_EQ(kBuiltInTitle, FilledTitle("fr_ca"));
  }
  EXPECT_TRUE(log.Has("is not a plain folder"));
  // The refused folder had already been created, so it must be removed even though nothing was
  // unpacked into it.
  ExpectTempFolderEmpty();
}

// CreateDirectoryW makes only the last folder of a path, so a temporary folder whose parents do
// not exist makes it fail. The last check shows that no parent was created on the way.
TEST_F(DialogCopyTest, NoUnpackFolderGivesTheBuiltInCopy) {
  test::TempEnvironment missing(temp_.Join(L"no\\such\\folder"));
  LogCapture log;
  EXPECT_EQ(kBuiltInTitle, FilledTitle("fr_ca"));
  EXPECT_TRUE(log.Has("ScopedUnpackFolder::ScopedUnpackFolder: CreateDirectoryW failed"));
  EXPECT_FALSE(test::Exists(temp_.Join(L"no")));
}

TEST_F(DialogCopyTest, UnpackFoldersAreFreshAndDistinct) {
  std::vector<std::wstring> paths;
  {
    ScopedUnpackFolder a;
    // Both folders live at once on one thread, so their names share the process and thread ids and
    // must differ in what follows.
    ScopedUnpackFolder b;
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_NE(a.GetPath(), b.GetPath());
    EXPECT_TRUE(test::List(a.GetPath().Value()).empty());
    std::wstring prefix = L"zelloc_" + std::to_wstring(GetCurrentPid()) + L"_" +
                          std::to_wstring(GetCurrentTid()) + L"_";
    EXPECT_EQ(0u, GetFileName(a.GetPath()).Value().find(prefix));
    // A file in a subfolder, so the destructor has to remove a whole tree and not just an empty
    // folder.
    ASSERT_TRUE(WriteStringToFile(AppendPath(a.GetPath(), FilePath("sub\\f.json")), "{}", nullptr,
                                  nullptr));
    // The paths are copied out because both folders are removed at the closing brace, before the
    // check.
    paths = {a.GetPath().Value(), b.GetPath().Value()};
  }
  for (const std::wstring& path : paths) EXPECT_FALSE(test::Exists(path));
}

// Four threads fill five documents each, twenty in all, with "fr_ca" on two of them so that the
// same files are unpacked at the same time. Mismatches are counted in an atomic and checked once
// at the end.
TEST_F(DialogCopyTest, ThreadsDoNotCollide) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  const char* locales[] = {"fr_ca", "fr", "de", "fr_ca"};
  const char* titles[] = {"Aidez-nous (Canada)", "Aidez-nous", "Help us improve",
                          "Aidez-nous (Canada)"};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before those variables go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        JsonValue document;
        UserConsentCacheManager::FillMissingDialogKeys(document, locales[t]);
        if (document.GetMember("title").AsString() != titles[t]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  // Checked after the joins; earlier, a thread still at work could have its folder there.
  ExpectTempFolderEmpty();
}

TEST_F(DialogCopyTest, OnlyMissingOrFalseKeysAreFilled) {
  // One member for each kind of falsy value: empty text, null, 0 and an empty array. Together with
  // the absent selectAllText they make the five keys in the log line; "title" is truthy and kept.
  JsonValue document = ParseJson(R"({"title":"Mine","subtitle":"","richText":null,
      "okButtonText":0,"copies":[],"extra":"kept"})");
  LogCapture log;
  ASSERT_TRUE(UserConsentCacheManager::FillMissingDialogKeys(document, "fr"));
  EXPECT_TRUE(log.Has("Found missing keys subtitle,richText,okButtonText,selectAllText,copies"));
  EXPECT_EQ("Mine", document.GetMember("title").AsString());
  EXPECT_EQ("Vos choix", document.GetMember("subtitle").AsString());
  EXPECT_EQ("OK", document.GetMember("okButtonText").AsString());
  EXPECT_EQ("Tout sélectionner", document.GetMember("selectAllText").AsString());
  EXPECT_EQ(3, document.GetMember("copies").Size());
  EXPECT_EQ("kept", document.GetMember("extra").AsString());
  EXPECT_EQ("fr", document.GetMember("locale").AsString());

  // Nothing missing: nothing unpacked, the document as it was.
  JsonValue complete = document;
  // "xx" differs from the requested "fr", so a call that rewrote the locale with nothing missing
  // would be noticed.
  complete["locale"] = "xx";
  JsonValue before = complete;
  EXPECT_FALSE(UserConsentCacheManager::FillMissingDialogKeys(complete, "fr"));
  EXPECT_EQ(before, complete);
}

TEST_F(DialogCopyTest, DefaultOptionRule) {
  // A package folder of the test's own.
  FilePath folder(temp_.Join(L"package"));
  // The option of order 1 is placed second, so a rule that went by position would change B instead
  // of A.
  ASSERT_TRUE(WriteStringToFile(AppendPath(folder, FilePath("en.json")), R"({"title":"P",
      "copies":[{"consentId":"B","order":2},{"consentId":"A","order":1,"enabled":true}]})",
                                nullptr, nullptr));
  JsonValue copy;
  // True because a package file was read: with no German file, "de" falls back to en.json.
  EXPECT_TRUE(GetDefaultCopy(folder, copy, "de"));
  // The option of order 1, whatever its place; what the copy says stays.
  EXPECT_EQ(ParseJson(R"({"consentId":"A","order":1,"enabled":true,"prechecked":true})"),
            copy.GetMember("copies").At(1));
  EXPECT_EQ(ParseJson(R"({"consentId":"B","order":2})"), copy.GetMember("copies").At(0));

  // Built-in copy: the first option is prechecked and not enabled.
  EXPECT_FALSE(GetDefaultCopy(FilePath(), copy, "de"));
  // This reference points into copy, which the next GetDefaultCopy call fills again; the later
  // checks therefore go through copy anew.
  const JsonValue& first = copy.GetMember("copies").At(0);
  EXPECT_EQ(JsonValue(false), first.GetMember("enabled"));
  EXPECT_EQ(JsonValue(true), first.GetMember("prechecked"));
  EXPECT_FALSE(copy.GetMember("copies").At(1).HasMember("prechecked"));

  // Switches the default option rule off. It comes last because the checks above need the rule on.
  Config().SetValue(config_keys::kUserPrefNoDefaultRule, JsonValue(1), kConfigScopeGlobal);
  EXPECT_FALSE(GetDefaultCopy(FilePath(), copy, "de"));
  EXPECT_FALSE(copy.GetMember("copies").At(0).HasMember("enabled"));
  EXPECT_FALSE(copy.GetMember("copies").At(0).HasMember("prechecked"));
}

TEST_F(DialogCopyTest, FirstCandidateThatExistsIsTheOneRead) {
  FilePath folder(temp_.Join(L"package"));
  ASSERT_TRUE(
      WriteStringToFile(AppendPath(folder, FilePath("fr-CA.json")), "{broken", nullptr, nullptr));
  ASSERT_TRUE(WriteStringToFile(AppendPath(folder, FilePath("fr.json")), R"({"title":"fr"})",
                                nullptr, nullptr));
  JsonValue copy;
  LogCapture log;
  // fr-CA.json exists but does not parse. The search does not move on to fr.json; it goes straight
  // to the built-in copy.
  EXPECT_FALSE(GetDefaultCopy(folder, copy, "fr_ca"));
  EXPECT_EQ(kBuiltInTitle, copy.GetMember("title").AsString());
  EXPECT_TRUE(log.Has("UserConsentCacheManager: Cannot find first consent") == false);
  EXPECT_TRUE(GetDefaultCopy(folder, copy, "fr_be"));
  EXPECT_EQ("fr", copy.GetMember("title").AsString());
  // fr.json has no copies, so there is no first option to mark. The text is still used and the gap
  // is only logged.
  EXPECT_TRUE(log.Has("UserConsentCacheManager: Cannot find first consent"));
}

TEST_F(DialogCopyTest, LegacyKeys) {
  JsonValue document = ParseJson(R"({"title":"T","subtitle":"S","richText":"R",
      "okButtonText":"O","DialogOK":"kept","copies":[{"consentName":"First"},{"consentName":"2"}],
      "DialogPrivacyURL":"old"})");
  LogCapture log;
  // Title, subtitle and richText are moved, not copied: the old key disappears once the legacy key
  // has its value.
  UserConsentCacheManager::AddLegacyDialogKeys(document);
  EXPECT_EQ("T", document.GetMember("DialogTitle").AsString());
  EXPECT_EQ("S", document.GetMember("DialogSubTitle").AsString());
  EXPECT_EQ("R", document.GetMember("DialogIntroduction").AsString());
  for (const char* gone : {"title", "subtitle", "richText"}) {
    EXPECT_FALSE(document.HasMember(gone)) << gone;
  }
  // A legacy key already there wins; the new key then stays.
  EXPECT_EQ("kept", document.GetMember("DialogOK").AsString());
  EXPECT_EQ("O", document.GetMember("okButtonText").AsString());
  EXPECT_EQ(kDialogLearnMoreText, document.GetMember("DialogLearnMore").AsString());
  EXPECT_EQ(kDialogPrivacyText, document.GetMember("DialogPrivacy").AsString());
  EXPECT_EQ(kDialogLearnMoreUrl, document.GetMember("DialogLearnMoreURL").AsString());
  // Unlike DialogOK, a privacy URL already in the document is overwritten by the constant.
  EXPECT_EQ(kDialogPrivacyUrl, document.GetMember("DialogPrivacyURL").AsString());
  EXPECT_EQ("First", document.GetMember("DialogCheckBox").AsString());
  EXPECT_FALSE(log.Has("Missing attribute"));

  // Four ways to have no first consent name: empty copies, no copies, a root that is not an
  // object, and a null first entry. Each gets the standard participation text for the check box.
  for (const char* text : {R"({"copies":[]})", R"({})", R"([1])", R"({"copies":[null,{}]})"}) {
    JsonValue bare = ParseJson(text);
    LogCapture missing;
    UserConsentCacheManager::AddLegacyDialogKeys(bare);
    EXPECT_EQ(kDialogParticipationText, bare.GetMember("DialogCheckBox").AsString()) << text;
    EXPECT_TRUE(missing.Has("Missing attribute title")) << text;
    EXPECT_TRUE(missing.Has("Missing attribute okButtonText")) << text;
  }
}

}  // namespace
}  // namespace zel
