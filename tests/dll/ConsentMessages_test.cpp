// Messages of consent through the loaded DLL: what the consent files in the data folder
// make the library answer.
#include <gtest/gtest.h>

#include <optional>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/ProfileFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Each test writes consent files into a redirected profile, or leaves them out, then loads the DLL
// and checks the JSON that its message export returns. The profile is declared before the library,
// so it is destroyed after it: the DLL finalizes and unloads while the user's folders still point
// into the temporary one. Files have to be written before the first question, since that is when
// they are read.
TEST(ConsentMessages, IsOptedInAnswersTheStateOfTheConsentFiles) {
  struct Case {
    const char* what;
    std::optional<json> preferences;  // none: no consent files at all
    // One true entry is enough for 0. Without one, a single false gives 4 even beside an undecided
    // entry, and 11 needs every entry undecided. An empty list answers 10, just as absent files
    // do.
    int state;
  } cases[] = {
      {"one entry opted in", json::array({Entry("a", true), Entry("b", false), Entry("c", nullptr)}), 0},
      {"decided, none in", json::array({Entry("a", false), Entry("b", nullptr)}), 4},
      {"nobody decided", json::array({Entry("a", nullptr), Entry("b", nullptr)}), 11},
      {"no entries", json::array(), 10},
      {"no files", std::nullopt, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A library of its own for each case: the first question reads the files at once.
    ProfileScope profile;
    if (c.preferences) WriteConsent(profile, *c.preferences);
    CoreLibrary core;
    ASSERT_TRUE(core.ok());
    json reply = core.Send("IsOptedIn", json::object());
    EXPECT_EQ(c.state, CoreLibrary::Code(reply));
    // OptIN is true for state 0 alone; 4, 10 and 11 all report false and differ only in the code.
    EXPECT_EQ(json(c.state == 0), reply["OptIN"]);
  }
}

TEST(ConsentMessages, IsOptedInAddsThePreferencesOnlyWhenDataIsGiven) {
  ProfileScope profile;
  const json preferences = json::array({Entry("a", true), Entry("b", false)});
  WriteConsent(profile, preferences);
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  // A null json makes Send pass a null data pointer, while json::object() arrives as the text
  // "{}".
  json bare = core.Send("IsOptedIn", json());
  // Comparing the whole object also proves that no preferences key was added.
  EXPECT_EQ(json({{"OptIN", true}, {"_returnCode", 0}}), bare);
  json withData = core.Send("IsOptedIn", json::object());
  EXPECT_EQ(0, CoreLibrary::Code(withData));
  EXPECT_EQ(preferences, withData["preferences"]);
}

TEST(ConsentMessages, TheDialogIsNotShownBeforeTheConsentFilesAreKnown) {
  ProfileScope profile;
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  json reply = core.Send("IsDADialogShown", json());
  EXPECT_EQ(10, CoreLibrary::Code(reply));
  EXPECT_EQ(json(false), reply["DialogShown"]);
}

TEST(ConsentMessages, InvalidConsentRequestsAnswer3) {
  ProfileScope profile;
  WriteConsent(profile, json::array({Entry("a", true)}));
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  const json undecided = {{"preferences", json::array({Entry("a", nullptr)})}};
  const json noId = {{"preferences", json::array({{{"optIn", true}}})}};
  // In turn: no data at all, an entry whose optIn is null, and an entry holding nothing but optIn.
  for (const json& request : {json(), undecided, noId}) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(3, CoreLibrary::Code(core.Send("SetOptedIn", request)));
    EXPECT_EQ(3, CoreLibrary::Code(core.Send("SetDADialogShown", request)));
  }
  // Nothing to change: the cached state already says so.
  EXPECT_EQ(0, CoreLibrary::Code(core.Send("SetOptedIn", {{"preferences", json::array({Entry("a", true)})}})));
}

TEST(ConsentMessages, DialogStringsAreAvailableWhenTheLocaleFileExists) {
  ProfileScope profile;
  WriteDataFile(profile, L"UserConsent\\fr-CA.json", json({{"DialogTitle", "Titre"}}).dump());
  CoreLibrary core;
  ASSERT_TRUE(core.ok());
  // The request fr_ca finds fr-CA.json, so the underscore form of a locale works too.
  EXPECT_EQ(0, CoreLibrary::Code(core.Send("IsDialogStringsAvailable", {{"locale", "fr_ca"}})));
  // Without a file for the locale the answer is 10; the built-in strings do not count as
  // available.
  EXPECT_EQ(10, CoreLibrary::Code(core.Send("IsDialogStringsAvailable", {{"locale", "de"}})));
  json strings = core.Send("GetDADialogStrings", {{"locale", "fr-CA"}});
  EXPECT_EQ(0, CoreLibrary::Code(strings));
  EXPECT_EQ("Titre", strings.value("DialogTitle", std::string()));
  // What the file lacks comes from the built-in copy.
  EXPECT_FALSE(strings.value("DialogOK", std::string()).empty());
}

}  // namespace
}  // namespace zel::test
