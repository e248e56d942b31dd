/*
 * Tests the configuration store: defaults, loading, saving, seeding, environment choice, cached
 * periods and reload. Each fixture test works in its own temporary data folder with a newly built
 * manager, so the global file it writes is the one the manager reads. The manager is a
 * process-wide singleton that keeps what it has loaded; a test that needs a fresh load releases
 * the instance or calls ReloadConfig. Files are often given explicit modification times, because
 * the manager compares times to decide whether to read a file again. Values live in separate
 * scopes: the global one is backed by a file that gets saved, while runtime values stay in memory.
 */
#include "policy/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logger.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "policy/ConfigKeys.h"
#include "tests/support/ScopedSeam.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

namespace keys = config_keys;
using test::DataFolderScope;
using test::ParseJson;
using test::TempDir;

constexpr i32 kGlobal = kConfigScopeGlobal;
constexpr i32 kRuntime = kConfigScopeRuntime;

// Installed as the Logger's debugger probe, so that the tests get the same answer whether or not
// they run under a debugger.
bool NoDebugger() { return false; }

// Each test gets its own data folder, its own (empty) seed folders and a fresh manager.
class ConfigTest : public ::testing::Test {
 protected:
  // The members, including the two seams with default initializers, are set up before this body
  // runs. The release below therefore happens with the test's folders already in force, and the
  // next Config() call builds its instance from them.
  ConfigTest()
      : data_(temp_.path()),
        librarySeed_(temp_.Join(L"library")),
        hostSeed_(temp_.Join(L"host")) {
    std::error_code ec;
    std::filesystem::create_directories(librarySeed_.Value(), ec);
    std::filesystem::create_directories(hostSeed_.Value(), ec);
    // Drops an instance that earlier code in the process may have left, with values loaded from
    // another folder.
    ConfigurationManager::GetInstance(kSingletonRelease);
    oldLevel_ = Logger::GetInstance()->GetLogLevel();
  }
  // The body runs before the members are destroyed, so the instance is gone before the seams are
  // undone and the temporary folder is removed.
  ~ConfigTest() override {
    ConfigurationManager::GetInstance(kSingletonRelease);
    Logger::GetInstance()->SetLevel(oldLevel_);
  }

  // Fetches the instance on each call instead of keeping a reference. After a release the next
  // Config() creates a new manager, where a stored reference would dangle.
  ConfigurationManager& Config() { return *ConfigurationManager::GetInstance(); }
  FilePath GlobalFile() { return GetDataDirectory(ConfigurationManager::kGlobalFileName); }
  // A modifiedTime of 0 keeps the time the write gave the file. An explicit one makes "changed" or
  // "unchanged" certain, where two quick writes might get the same time. The ASSERTs leave only
  // this helper: the failure is recorded but the calling test goes on.
  void WriteGlobalFile(const std::string& text, i64 modifiedTime = 0) {
    ASSERT_TRUE(WriteStringToFile(GlobalFile(), text, nullptr, nullptr));
    if (modifiedTime != 0) {
      ASSERT_TRUE(SetFileModifiedTime(GlobalFile(), modifiedTime));
    }
  }
  JsonValue ReadGlobalFile() { return ParseJson(ReadTextFile(GlobalFile())); }
  void WriteFile(const FilePath& path, const std::string& text) {
    ASSERT_TRUE(WriteStringToFile(path, text, nullptr, nullptr));
  }

  // Declaration order matters: temp_ comes first because data_ and the seed folders take their
  // paths from it, and seeds_ comes after the two paths it installs. Destruction runs in reverse,
  // so the folder goes last.
  TempDir temp_;
  DataFolderScope data_;
  FilePath librarySeed_;
  FilePath hostSeed_;
  test::ScopedSeam<ConfigurationManager::SeedFolders> seeds_{
      &ConfigurationManager::SetSeedFoldersForTesting, {librarySeed_, hostSeed_}};
  test::ScopedSeam<Logger::DebuggerProbe> debugger_{&Logger::SetDebuggerProbeForTesting,
                                                    &NoDebugger};
  i32 oldLevel_ = kLogInfo;
};

TEST_F(ConfigTest, DataFolderIsTheTestsOwn) {
  FilePath folder = GetDataDirectory(nullptr);
  EXPECT_TRUE(IsPathPrefix(FilePath(temp_.path()), folder)) << folder.ToUtf8();
  EXPECT_EQ(GlobalFile(), AppendPath(folder, FilePath(L"ZelSDKGlobal.config")));
}

TEST_F(ConfigTest, FreshFolderGivesDefaultsAndOneSaveWritesExactlyThem) {
  EXPECT_EQ(Config().GetIntValue(keys::kCommunicationTimeOut, kGlobal, false, 0), 30);
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 7), 7);  // 0: default 7
  // The raw value is 0; the 7 in the line above came from the caller's default, not from the
  // store.
  EXPECT_EQ(Config().GetValue(keys::kLogLevel, kGlobal).AsDouble(), 0.0);
  EXPECT_EQ(Config().GetIntValue(keys::kWhiteListUpdateInterval, kGlobal, false, 0), 24);
  EXPECT_EQ(Config().GetIntValue(keys::kSystemInfoUpdateInterval, kGlobal, false, 0), 24);
  EXPECT_EQ(Config().GetStringValue(keys::kAseUrl, kGlobal).ToString(),
            "https://ase.zelsdk.veridane.com/zel/v1/analytics/batch");
  EXPECT_EQ(Config().GetStringValue(keys::kFacetFilterWhitelistUrl, kGlobal).ToString(),
            "https://whitelist.zelsdk.veridane.com/api/v1/whitelist/");
  EXPECT_TRUE(Config().GetValue(keys::kDefaultLoaded, kGlobal).AsBool());
  EXPECT_EQ(Config().GetStringValue(keys::kFile, kGlobal).ToString(), GlobalFile().ToUtf8());
  // Reading defaults must not create the file; only a save does.
  EXPECT_FALSE(PathExists(GlobalFile()));

  Config().SaveAll();
  ASSERT_TRUE(PathExists(GlobalFile()));
  EXPECT_FALSE(PathExists(FilePath(GlobalFile().Value() + L".saving")));
  JsonValue file = ReadGlobalFile();
  // Just the shipped settings. Bookkeeping such as keys::kFile and keys::kFileModTime can be read
  // from the scope but must not reach the disk.
  std::set<DualString> expected = {"CommunicationTimeOut",    "FacetFilterWhitelistURL",
                                   "LogLevel",                "SystemInfoUpdateInterval",
                                   "WhiteListUpdateInterval", "aseURL"};
  EXPECT_EQ(GetJsonKeySet(file), expected);
  EXPECT_EQ(file.GetMember("CommunicationTimeOut").AsInt(), 30);
  // The save records the new file time, so the manager doesn't mistake its own write for a change
  // made by someone else.
  EXPECT_EQ(Config().GetValue(keys::kFileModTime, kGlobal).AsInt64(),
            GetFileModifiedTime(GlobalFile()));

  // Nothing is due a second time, nor in a new instance.
  const i64 time = GetFileModifiedTime(GlobalFile());
  // Moving the time back by 100 leaves a mark: a second write would replace it with the current
  // time.
  SetFileModifiedTime(GlobalFile(), time - 100);
  Config().SaveAll();
  EXPECT_EQ(GetFileModifiedTime(GlobalFile()), time - 100);
  // The runtime store is never written, changed or not.
  EXPECT_TRUE(Config().SetIntValue("SomeSwitch", 1));
  EXPECT_FALSE(Config().SaveScope(kRuntime));
  EXPECT_FALSE(Config().SaveScope(kConfigScopeLocal));
  // Scope 3 is out of range; the answer is false, as for scopes that have no file to save.
  EXPECT_FALSE(Config().SaveScope(3));
}

TEST_F(ConfigTest, FileOverridesDefaultsAndKeepsItsOwnKeys) {
  WriteGlobalFile(R"({"LogLevel": 5, "CommunicationTimeOut": 99, "custom": "kept"})");
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 5);
  EXPECT_EQ(Config().GetIntValue(keys::kCommunicationTimeOut, kGlobal, false, 0), 99);
  EXPECT_EQ(Config().GetIntValue(keys::kWhiteListUpdateInterval, kGlobal, false, 0), 24);
  EXPECT_EQ(Config().GetStringValue("custom", kGlobal).ToString(), "kept");
  // The file exists and nothing was changed: no save is due.
  EXPECT_FALSE(Config().SaveScope(kGlobal));
}

TEST_F(ConfigTest, BookkeepingMembersOfTheFileAreIgnored) {
  WriteGlobalFile(
      R"({"_defaultLoaded": false, "_fileModTime": 1, "_modified": true, "LogLevel": 5})");
  // Read repeatedly because a "_defaultLoaded" of false or a "_fileModTime" of 1 taken over from
  // the file would upset the manager's own load state, and that might show only on a later read.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 5) << i;
  }
  EXPECT_TRUE(Config().GetValue(keys::kDefaultLoaded, kGlobal).AsBool());
  EXPECT_EQ(Config().GetValue(keys::kFileModTime, kGlobal).AsInt64(),
            GetFileModifiedTime(GlobalFile()));
  EXPECT_FALSE(Config().GetValue(keys::kModified, kGlobal).AsBool());
}

TEST_F(ConfigTest, UnparsableFileGivesDefaultsUntilItsTimeChanges) {
  const i64 time = 1700000000;
  WriteGlobalFile("{ this is not json", time);
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 0);
  EXPECT_EQ(Config().GetIntValue(keys::kCommunicationTimeOut, kGlobal, false, 0), 30);
  // The time is recorded even though parsing failed. That is what keeps a broken file from being
  // parsed again on each access.
  EXPECT_EQ(Config().GetValue(keys::kFileModTime, kGlobal).AsInt64(), time);
  EXPECT_TRUE(PathExists(GlobalFile()));  // not moved aside

  // Same time: not read again, even on a reload.
  WriteGlobalFile(R"({"LogLevel": 4})", time);
  // The third argument asks for a reload, but the file time still decides: equal times mean no
  // read, so the 4 already on disk stays unseen until the time moves by 10.
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, true, 0), 0);
  ASSERT_TRUE(SetFileModifiedTime(GlobalFile(), time + 10));
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, true, 0), 4);
}

TEST_F(ConfigTest, GetIntValueTable) {
  WriteGlobalFile(R"({"zero": 0, "minus": -5, "plus": 7.9, "negfrac": -7.9, "text": "12",
                      "huge": 1e300, "tiny": -1e300, "flag": true})");
  // A positive default replaces any stored value of zero or less, so -5 with default 60 gives 60,
  // while -5 with default 0 or -1 comes through. Fractions are cut toward zero: 7.9 gives 7 and
  // -7.9 gives -7. Numbers beyond i64 are clamped first, so -1e300 becomes the i64 minimum with
  // default 0, but gives 5 with default 5.
  struct Case {
    const char* key;
    i64 defaultValue;
    i64 expected;
  } cases[] = {
      {"zero", 60, 60},
      {"minus", 60, 60},
      {"minus", 0, -5},
      {"minus", -1, -5},
      {"zero", 0, 0},
      {"plus", 0, 7},
      {"negfrac", 0, -7},
      {"missing", 60, 60},
      {"missing", -3, -3},
      {"missing", 0, 0},
      {"text", 0, 0},  // a string is not a number
      {"text", 9, 9},
      {"huge", 0, std::numeric_limits<i64>::max()},
      {"tiny", 0, std::numeric_limits<i64>::min()},
      {"tiny", 5, 5},
      {"flag", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Config().GetIntValue(c.key, kGlobal, false, c.defaultValue), c.expected)
        << c.key << " default " << c.defaultValue;
  }
  // Scopes 3 and -1 don't exist. The default comes back, and the stored "zero" of the global scope
  // isn't consulted.
  EXPECT_EQ(Config().GetIntValue("zero", 3, false, 11), 11);
  EXPECT_EQ(Config().GetIntValue("zero", -1, false, 11), 11);
}

TEST_F(ConfigTest, SetAndRemoveValues) {
  // Without a scope argument the value goes to the runtime scope, which the next lines confirm.
  EXPECT_TRUE(Config().SetIntValue("optinTaksAdded", 1));
  EXPECT_TRUE(Config().GetValue(keys::kModified, kRuntime).AsBool());
  EXPECT_TRUE(Config().HasValue("optinTaksAdded", kRuntime));
  EXPECT_FALSE(Config().HasValue("optinTaksAdded", kGlobal));
  EXPECT_TRUE(Config().SetStringValue("name", "value"));
  EXPECT_EQ(Config().GetStringValue("name", kRuntime).ToString(), "value");
  EXPECT_TRUE(Config().GetStringValue("missing", kRuntime).IsNull());

  // The same value again: nothing changes and the scope is not marked.
  EXPECT_EQ(Config().GetValue(keys::kModified, kGlobal).AsBool(), false);
  JsonValue stored = Config().GetValue(keys::kLogLevel, kGlobal);
  // False here means "nothing changed", not an error. Callers can't tell it from the false for a
  // bad scope further down.
  EXPECT_FALSE(Config().SetValue(keys::kLogLevel, stored, kGlobal));
  // The mark is absent altogether, not present with the value false; GetValue(...).AsBool() alone
  // would not show the difference.
  EXPECT_FALSE(Config().HasValue(keys::kModified, kGlobal));

  EXPECT_TRUE(Config().RemoveValue("name"));
  EXPECT_FALSE(Config().HasValue("name", kRuntime));
  EXPECT_FALSE(Config().RemoveValue("name"));
  EXPECT_FALSE(Config().RemoveValue(keys::kLogLevel));  // runtime scope only
  EXPECT_TRUE(Config().HasValue(keys::kLogLevel, kGlobal));

  EXPECT_FALSE(Config().SetValue("k", JsonValue(1), 3));
  EXPECT_FALSE(Config().SetValue("k", JsonValue(1), -1));
  EXPECT_TRUE(Config().GetValue("k", 3).IsNull());
  EXPECT_FALSE(Config().LoadScope(7));

  // The in-memory scope holds values but has no file.
  EXPECT_TRUE(Config().SetValue("k", JsonValue(1), kConfigScopeLocal));
  EXPECT_EQ(Config().GetIntValue("k", kConfigScopeLocal, false, 0), 1);
  EXPECT_EQ(Config().GetStringValue(keys::kFile, kConfigScopeLocal).ToString(), "");
  EXPECT_FALSE(Config().SaveScope(kConfigScopeLocal));

  EXPECT_EQ(ConfigurationManager::GetConfigFileName(0), "ZelSDK.config");
  EXPECT_EQ(ConfigurationManager::GetConfigFileName(1), "ZelSDKGlobal.config");
  EXPECT_EQ(ConfigurationManager::GetConfigFileName(2), "");
}

TEST_F(ConfigTest, SaveGoesThroughATemporaryAndKeepsTheFileOnFailure) {
  const std::string original = R"({"LogLevel": 5, "fileOnly": 1})";
  WriteGlobalFile(original);
  // Adds a key the file lacks, which marks the scope as modified; without a change SaveScope would
  // return false before trying to write.
  EXPECT_TRUE(Config().SetValue("processValue", JsonValue(2), kGlobal));
  // A folder where the temporary would go makes the write fail.
  const FilePath temporary(GlobalFile().Value() + L".saving");
  ASSERT_TRUE(CreateDirectories(temporary));
  EXPECT_FALSE(Config().SaveScope(kGlobal));
  EXPECT_EQ(ReadTextFile(GlobalFile()), original);
  // A failed save loses nothing in memory, so the process goes on with its own value.
  EXPECT_EQ(Config().GetIntValue("processValue", kGlobal, false, 0), 2);

  std::filesystem::remove(temporary.Value());
  // The failed save took "_modified" away; a new change makes the save due again.
  EXPECT_TRUE(Config().SetValue("processValue", JsonValue(3), kGlobal));
  EXPECT_TRUE(Config().SaveScope(kGlobal));
  EXPECT_FALSE(PathExists(temporary));
  JsonValue file = ReadGlobalFile();
  EXPECT_EQ(file.GetMember("processValue").AsInt(), 3);
  EXPECT_EQ(file.GetMember("fileOnly").AsInt(), 1);
  EXPECT_EQ(file.GetMember("LogLevel").AsInt(), 5);
  // Names with a leading underscore are the manager's bookkeeping and must be stripped before
  // writing.
  for (const DualString& name : GetJsonKeySet(file)) EXPECT_NE(name.FirstChar(), '_');
}

TEST_F(ConfigTest, SaveLetsProcessValuesWinAndKeepsKeysOnlyTheFileHas) {
  WriteGlobalFile(R"({"LogLevel": 1})", 1700000000);
  // This read loads the file while it still holds 1. Without it the manager would first load the
  // rewritten file and there would be nothing to merge.
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 1);
  // Another process rewrites the file in the meantime.
  WriteGlobalFile(R"({"LogLevel": 2, "fromOther": "x"})", 1700000100);
  EXPECT_TRUE(Config().SetValue(keys::kLogLevel, JsonValue(4), kGlobal));
  // The save merges with what is on disk now. LogLevel is 1 when loaded, 2 in the other process's
  // file and 4 in this process, and 4 is written; "fromOther" is unknown here and is kept. The
  // merged result also becomes the in-memory state, as the reads after the file checks show.
  EXPECT_TRUE(Config().SaveScope(kGlobal));
  JsonValue file = ReadGlobalFile();
  EXPECT_EQ(file.GetMember("LogLevel").AsInt(), 4);
  EXPECT_EQ(file.GetMember("fromOther").AsString(), "x");
  EXPECT_EQ(Config().GetStringValue("fromOther", kGlobal).ToString(), "x");
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 4);
}

TEST_F(ConfigTest, SeedsFromTheLibraryFolderThenTheHostFolder) {
  const char* kName = "ZelSDKGlobal.config";
  // Only the host's folder has a copy.
  WriteFile(AppendPath(hostSeed_, FilePath(kName)), R"({"LogLevel": 2})");
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 2);
  EXPECT_TRUE(PathExists(GlobalFile()));

  // With both, the library's copy wins.
  ConfigurationManager::GetInstance(kSingletonRelease);
  // The copy seeded in the first half has to go, because a seed is used only where no file exists.
  // The release before it makes the next read start from nothing.
  std::filesystem::remove(GlobalFile().Value());
  WriteFile(AppendPath(librarySeed_, FilePath(kName)), R"({"LogLevel": 3})");
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 3);
  // The seed is copied into the data folder, not just read from where it lies.
  EXPECT_EQ(ReadGlobalFile().GetMember("LogLevel").AsInt(), 3);

  // An existing file is never overwritten by a seed.
  ConfigurationManager::GetInstance(kSingletonRelease);
  WriteGlobalFile(R"({"LogLevel": 1})");
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 1);
}

TEST_F(ConfigTest, RealSeedFoldersAreThisModulesAndTheHostsFolder) {
  // In a test exe this library and the host are one file. No copy is put there: the folder
  // is shared by every test process running at the same time.
  EXPECT_EQ(GetParentPath(GetSpecialPath(kSpecialPathThisLibraryFile, false)),
            FilePath(test::ExeDirectory()));
  EXPECT_EQ(GetSpecialPath(kSpecialPathHostExecutableFolder, false),
            FilePath(test::ExeDirectory()));
}

TEST_F(ConfigTest, EnvironmentFileTable) {
  // Case is ignored and a leading UTF-8 byte order mark is skipped. A piece of a name is enough,
  // as "t" gives stg, but extra characters are not forgiven: a trailing newline or leading space
  // leads to prd, as do empty text and unknown names.
  struct Case {
    const char* text;  // null: no file
    const char* environment;
  } cases[] = {
      {nullptr, "prd"},     {"", "prd"},       {"STG", "stg"},   {"stg", "stg"},
      {"dev", "dev"},       {"Dev", "dev"},    {"dev\n", "prd"}, {"prd", "prd"},
      {"qa", "prd"},        {"d", "dev"},      {"t", "stg"},     {"\xEF\xBB\xBFstg", "stg"},
      {" dev", "prd"},      {"dev stg", "prd"},
  };
  for (const Case& c : cases) {
    // The environment is decided once per instance, so each case needs a new one.
    ConfigurationManager::GetInstance(kSingletonRelease);
    FilePath envFile = GetDataDirectory("zel.env");
    // Removing a file that isn't there is no error for std::filesystem::remove, so this works for
    // the first case too.
    std::filesystem::remove(envFile.Value());
    if (c.text) WriteFile(envFile, c.text);
    // A std::string can't be built from a null pointer, hence the substitute label.
    const std::string label = c.text ? c.text : "(none)";
    EXPECT_EQ(Config().IsDevEnvironment(), std::string(c.environment) == "dev") << label;
    EXPECT_EQ(Config().IsStgEnvironment(), std::string(c.environment) == "stg") << label;
    EXPECT_EQ(Config().GetStringValue(keys::kDefaultEnv, kRuntime).ToString(), c.environment)
        << label;
  }
}

TEST_F(ConfigTest, EndpointDefaultsFollowTheEnvironment) {
  // Has to be written before the first Config() call of the test, since the endpoint defaults
  // depend on the environment chosen then.
  WriteFile(GetDataDirectory("zel.env"), "dev");
  EXPECT_EQ(Config().GetStringValue(keys::kAseUrl, kGlobal).ToString(),
            "https://ase-dev.zelsdk.veridane.com/zel/v1/analytics/batch");
  // Decided once per instance: a later change of the file is not seen.
  WriteFile(GetDataDirectory("zel.env"), "stg");
  EXPECT_TRUE(Config().IsDevEnvironment());
  ConfigurationManager::ReloadConfig(false);
  EXPECT_TRUE(Config().IsStgEnvironment());
  EXPECT_EQ(Config().GetStringValue(keys::kFacetFilterWhitelistUrl, kGlobal).ToString(),
            "https://whitelist-stg.zelsdk.veridane.com/api/v1/whitelist/");
}

TEST_F(ConfigTest, IdleAndUploadPeriods) {
  // The idle setting is in minutes and comes back in milliseconds: 7 gives 420000, 120 is capped
  // at 60 minutes (3600000), and a missing or negative value gives 5 minutes. The upload setting
  // is in hours and comes back in seconds: 2 gives 7200, and missing, zero or negative gives 8
  // hours (28800). 3000000000000000 hours times 3600 exceeds i64, so the result stays at its
  // maximum instead of wrapping.
  struct Case {
    const char* file;
    u64 idleMs;
    u64 uploadSeconds;
  } cases[] = {
      {"{}", 300000, 28800},
      {R"({"RUVMaxIdleDuration": 120, "RUVActiveIdleUploadFrequency": 2})", 3600000, 7200},
      {R"({"RUVMaxIdleDuration": 7, "RUVActiveIdleUploadFrequency": 0})", 420000, 28800},
      {R"({"RUVMaxIdleDuration": -3, "RUVActiveIdleUploadFrequency": -1})", 300000, 28800},
      {R"({"RUVMaxIdleDuration": 1e300, "RUVActiveIdleUploadFrequency": 1e300})", 3600000,
       static_cast<u64>(std::numeric_limits<i64>::max())},
      {R"({"RUVActiveIdleUploadFrequency": 3000000000000000})", 300000,
       static_cast<u64>(std::numeric_limits<i64>::max())},
  };
  for (const Case& c : cases) {
    ConfigurationManager::GetInstance(kSingletonRelease);
    WriteGlobalFile(c.file);
    EXPECT_EQ(Config().GetRUVMaxIdleDuration(), c.idleMs) << c.file;
    EXPECT_EQ(Config().GetRUVActiveIdleUploadFrequency(), c.uploadSeconds) << c.file;
    // The getter leaves its converted result in the runtime scope under the same key. The global
    // scope holds minutes there, the runtime scope milliseconds, so the two must not be mixed up.
    EXPECT_EQ(static_cast<u64>(Config().GetIntValue(keys::kRUVMaxIdleDuration, kRuntime, false,
                                                    0)),
              c.idleMs);
  }
}

TEST_F(ConfigTest, PeriodsAreCachedForTheInstance) {
  WriteGlobalFile(R"({"RUVMaxIdleDuration": 10})", 1700000000);
  // The first call converts 10 minutes to 600000 ms and caches that; the new file below can no
  // longer affect it.
  EXPECT_EQ(Config().GetRUVMaxIdleDuration(), 600000u);
  WriteGlobalFile(R"({"RUVMaxIdleDuration": 20})", 1700000500);
  UpdateLogLevel(0, false);  // takes the new file up
  EXPECT_EQ(Config().GetIntValue(keys::kRUVMaxIdleDuration, kGlobal, false, 0), 20);
  EXPECT_EQ(Config().GetRUVMaxIdleDuration(), 600000u);
  // A value set by the session data message wins as well.
  Config().SetIntValue(keys::kRUVActiveIdleUploadFrequency, 42);
  EXPECT_EQ(Config().GetRUVActiveIdleUploadFrequency(), 42u);
}

TEST_F(ConfigTest, ExternalChangeIsSeenOnlyAtUpdateLogLevel) {
  WriteGlobalFile(R"({"LogLevel": 1})", 1700000000);
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 1);
  WriteGlobalFile(R"({"LogLevel": 2, "LogLevelCS": 3})", 1700000100);
  // A plain read doesn't look at the file time, so the newer file on disk goes unnoticed here.
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 1);
  EXPECT_FALSE(Config().HasValue(keys::kLogLevelCS, kGlobal));

  UpdateLogLevel(0, false);
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 2);
  // The file has LogLevel 2 and LogLevelCS 3 and the caller asks for 0; the highest of them sets
  // the logger.
  EXPECT_EQ(Logger::GetInstance()->GetLogLevel(), Logger::ResolveLevel(3));

  // The expected level is the largest of LogLevel, LogLevelCS and the requested one, also among
  // negatives: -2, -4 and -1 give -1. A value too large for i32 is clamped to its maximum. Each
  // result is compared through Logger::ResolveLevel, so the table holds levels as configured.
  struct Case {
    const char* file;
    i64 requested;
    i32 expected;
  } cases[] = {
      {R"({"LogLevel": 2, "LogLevelCS": 3})", 1, 3},
      {R"({"LogLevel": 5, "LogLevelCS": 3})", 1, 5},
      {R"({"LogLevel": 2, "LogLevelCS": 1})", 4, 4},
      {R"({"LogLevel": 0})", 0, 0},
      {R"({"LogLevel": -2, "LogLevelCS": -4})", -1, -1},
      {R"({"LogLevelCS": 1e300})", 0, std::numeric_limits<i32>::max()},
  };
  i64 time = 1700001000;
  for (const Case& c : cases) {
    ConfigurationManager::GetInstance(kSingletonRelease);
    WriteGlobalFile(c.file, time += 100);
    UpdateLogLevel(c.requested, true);
    EXPECT_EQ(Logger::GetInstance()->GetLogLevel(), Logger::ResolveLevel(c.expected)) << c.file;
  }
}

TEST_F(ConfigTest, SwitchesAndPerProductSettings) {
  EXPECT_FALSE(Config().IsZELDisabled());
  Config().DisableZEL();
  EXPECT_TRUE(Config().IsZELDisabled());

  // A missing or null "autoEnableKOS" counts as enabled, while 0 and text such as "yes" count as
  // disabled. An empty per-product object is reported as null, just like a missing one.
  struct Case {
    const char* file;
    bool autoEnable;
    const char* perProduct;  // null: null
  } cases[] = {
      {"{}", true, nullptr},
      {R"({"autoEnableKOS": 0})", false, nullptr},
      {R"({"autoEnableKOS": 1})", true, nullptr},
      {R"({"autoEnableKOS": null})", true, nullptr},
      {R"({"autoEnableKOS": "yes"})", false, nullptr},
      {R"({"autoEnableKOSPerProduct": {}})", true, nullptr},
      {R"({"autoEnableKOSPerProduct": {"Studio&B1": {"enabled": false}}})", true,
       R"({"Studio&B1": {"enabled": false}})"},
  };
  for (const Case& c : cases) {
    ConfigurationManager::GetInstance(kSingletonRelease);
    WriteGlobalFile(c.file);
    EXPECT_EQ(Config().IsAutoEnableKOS(), c.autoEnable) << c.file;
    // Starts with content so that a null result proves the method clears its output parameter when
    // there is nothing to report.
    JsonValue out = ParseJson(R"({"stale": 1})");
    Config().GetAutoEnableKOSPerProduct(out);
    if (c.perProduct) {
      EXPECT_EQ(out, ParseJson(c.perProduct)) << c.file;
    } else {
      EXPECT_TRUE(out.IsNull()) << c.file;
    }
  }
}

TEST_F(ConfigTest, ReloadKeepsTheInstanceAndTheRuntimeSwitches) {
  WriteGlobalFile(R"({"LogLevel": 3})", 1700000000);
  ConfigurationManager* before = ConfigurationManager::GetInstance();
  EXPECT_EQ(before->GetIntValue(keys::kLogLevel, kGlobal, false, 0), 3);
  before->DisableZEL();
  before->SetIntValue(keys::kInstallerMode, 1);
  before->SetIntValue(keys::kOptinTaksAdded, 1);
  // Called for its side effect: it caches the period in the runtime scope, giving the reload
  // something to drop. The environment query below likewise fixes that choice before zel.env
  // changes.
  before->GetRUVMaxIdleDuration();
  EXPECT_FALSE(before->IsDevEnvironment());
  WriteFile(GetDataDirectory("zel.env"), "dev");

  WriteGlobalFile(R"({"LogLevel": 4})", 1700000000);  // same time: only a fresh load sees it
  ConfigurationManager::ReloadConfig(false);
  // kSingletonGetOnly returns the present instance without creating one. The address must stay the
  // same because callers may hold the pointer across a reload.
  EXPECT_EQ(ConfigurationManager::GetInstance(kSingletonGetOnly), before);
  EXPECT_EQ(before->GetIntValue(keys::kLogLevel, kGlobal, false, 0), 4);
  // The disable switch and the installer mode survive the reload; the opt-in mark, the cached
  // period and the environment choice don't.
  EXPECT_TRUE(before->IsZELDisabled());
  EXPECT_EQ(before->GetIntValue(keys::kInstallerMode, kRuntime, false, 0), 1);
  EXPECT_FALSE(before->HasValue(keys::kOptinTaksAdded, kRuntime));
  EXPECT_FALSE(before->HasValue(keys::kRUVMaxIdleDuration, kRuntime));
  EXPECT_TRUE(before->IsDevEnvironment());  // decided again

  // Without an instance there is nothing to reset, and none is made.
  ConfigurationManager::GetInstance(kSingletonRelease);
  ConfigurationManager::ReloadConfig(false);
  EXPECT_EQ(ConfigurationManager::GetInstance(kSingletonGetOnly), nullptr);
}

TEST_F(ConfigTest, ReloadWithDeleteRemovesTheFileAndTheNextReadSeedsItAgain) {
  WriteFile(AppendPath(librarySeed_, FilePath(L"ZelSDKGlobal.config")), R"({"LogLevel": 2})");
  // The levels differ on purpose: 5 comes from the file and 2 from the seed, so the read after the
  // reload shows which one was used.
  WriteGlobalFile(R"({"LogLevel": 5})");
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 5);
  ConfigurationManager::ReloadConfig(true);
  EXPECT_FALSE(PathExists(GlobalFile()));
  EXPECT_EQ(Config().GetIntValue(keys::kLogLevel, kGlobal, false, 0), 2);
  EXPECT_TRUE(PathExists(GlobalFile()));

  // Without an instance the file goes all the same.
  ConfigurationManager::GetInstance(kSingletonRelease);
  ConfigurationManager::ReloadConfig(true);
  EXPECT_FALSE(PathExists(GlobalFile()));
}

TEST_F(ConfigTest, ReadersKeepWorkingDuringReload) {
  // Both values differ from their defaults of 0 and 24. A reader that caught the store between
  // clearing and loading would see a default and count it as wrong.
  WriteGlobalFile(R"({"LogLevel": 3, "WhiteListUpdateInterval": 12})");
  ConfigurationManager* config = ConfigurationManager::GetInstance();
  config->DisableZEL();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // A plain pointer held across reloads, as host threads and the worker do.
      while (!stop.load()) {
        if (config->GetIntValue(keys::kLogLevel, kGlobal, false, 0) != 3) ++wrong;
        if (config->GetIntValue(keys::kWhiteListUpdateInterval, kGlobal, false, 24) != 12) {
          ++wrong;
        }
        if (!config->IsZELDisabled()) ++wrong;
        // The result isn't checked. The call matters because it can store a cached value in the
        // runtime scope while a reload is resetting that scope.
        config->GetRUVActiveIdleUploadFrequency();
        ++reads;
      }
    });
  }
  for (int i = 0; i < 50; ++i) ConfigurationManager::ReloadConfig(false);
  // Must be set before the joins, since the readers loop until they see it.
  stop = true;
  // The lambdas refer to local variables, so the threads have to end before these go out of scope;
  // after the joins the counters are final.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(ConfigurationManager::GetInstance(kSingletonGetOnly), config);
}

// The name must depend on the file and not on how its path is spelled, so that processes using
// different spellings share one mutex. Case and a "." component therefore make no difference.
TEST(ConfigurationManagerNames, FileMutexName) {
  std::wstring a = ConfigurationManager::GetFileMutexName(FilePath(L"C:\\Data\\ZelSDKGlobal.config"));
  std::wstring same =
      ConfigurationManager::GetFileMutexName(FilePath(L"c:\\data\\.\\zelsdkglobal.CONFIG"));
  std::wstring other = ConfigurationManager::GetFileMutexName(FilePath(L"C:\\Data\\Other.config"));
  EXPECT_EQ(a, same);
  EXPECT_NE(a, other);
  // Windows treats a backslash in a kernel object name as a namespace separator, so the path can't
  // be used unchanged; the name must also stay within MAX_PATH.
  EXPECT_EQ(a.find(L'\\'), std::wstring::npos);
  EXPECT_LT(a.size(), 260u);
  EXPECT_TRUE(ConfigurationManager::IsKnownEnvironment("stg"));
  // This check is exact, unlike the reading of zel.env, where "STG" is accepted and becomes "stg".
  EXPECT_FALSE(ConfigurationManager::IsKnownEnvironment("STG"));
  EXPECT_FALSE(ConfigurationManager::IsKnownEnvironment(""));
}

}  // namespace
}  // namespace zel
