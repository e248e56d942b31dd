/*
 * Drives the consent state through its public calls against real files in a per-test folder, with
 * a fake clock and a recorder in place of the task queue. A typical test writes the user info and
 * consent files, asks for the status, then changes a file, the clock or the state, and checks both
 * the new status and the tasks queued. The state is a process-wide singleton, so table-driven
 * tests release it between cases to make each start from an unread state. Answers come from a
 * cache: files are looked at again after an interval on the fake clock or after a clear, and a
 * test that skips that step sees the old answer.
 */
#include "policy/UserConsentSDKCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileIo.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConsentFiles.h"
#include "tests/policy/ConsentStatusCases.h"
#include "tests/policy/ConsentTestFixture.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using test::ConsentTest;
using test::LogCapture;
using test::ParseJson;
using test::RecordedTask;

// Searched for in the captured log, so it has to stay identical to the text logged when a blocking
// call ends its wait without a notification.
constexpr const char* kManualReset =
    "blocking call: manual reset as no notification recevied in 1 second";

// Reduces the recorded tasks to their command numbers in queueing order, so a test can compare the
// whole sequence at once and notice an extra or missing task.
std::vector<u32> Commands(const std::vector<RecordedTask>& tasks) {
  std::vector<u32> commands;
  for (const RecordedTask& task : tasks) commands.push_back(task.command);
  return commands;
}

using UserConsentTest = ConsentTest;

TEST_F(UserConsentTest, StatusFromTheConsentFile) {
  for (const test::ConsentStatusCase& c : test::kConsentStatusCases) {
    // Without a new instance, the state cached by the previous case would answer, as the clock
    // does not move in this loop.
    UserConsentSDKCore::GetInstance(kSingletonRelease);
    WriteUserAndConsent(c.preferences);
    JsonValue preferences;
    EXPECT_EQ(c.status, Consent().IsOptedIn(&preferences)) << c.preferences;
    if (c.status != kOptInStatusNotReady) {
      EXPECT_EQ(ParseJson(c.preferences), preferences) << c.preferences;
    } else {
      // The empty list gives status 10 and leaves the output null, not an empty array, so a caller
      // can tell "not known" from a list it may read.
      EXPECT_TRUE(preferences.IsNull());
    }
  }
}

// Not being ready asks for a sync once, and further queries stay silent until a clear re-arms the
// request. Without that limit, a host that polls the status would fill the queue.
TEST_F(UserConsentTest, NoUserInfoQueuesOneUrgentSyncPerClear) {
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  std::vector<RecordedTask> tasks = tasks_.Tasks();
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(14u, tasks[0].command);
  EXPECT_EQ(39u, tasks[0].flags);
  EXPECT_EQ(ParseJson(R"({"_sdk_api_version":"7.0.4.0"})"), tasks[0].params);

  // The files are now looked at every second, but no second task is queued.
  for (int i = 0; i < 5; ++i) {
    // One second per round is enough for a new look at the files, so the count below shows that
    // looking and finding nothing does not queue again.
    clock_.Advance(1000);
    EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
    EXPECT_EQ(kOptInStatusNotReady, Consent().IsDADialogShown());
  }
  EXPECT_EQ(1u, tasks_.Count());

  // A clear without reset is taken up after the interval.
  Consent().Clear("test", false);
  // No time has passed since the clear, so the cached answer still stands and the count stays at
  // 1.
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  EXPECT_EQ(1u, tasks_.Count());
  clock_.Advance(60000);
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  EXPECT_EQ(2u, tasks_.Count());

  // With reset at once.
  Consent().Clear("test", true);
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  EXPECT_EQ(3u, tasks_.Count());
  EXPECT_EQ(std::vector<u32>({14, 14, 14}), Commands(tasks_.Tasks()));
}

// After a sync is queued the files are looked at after 1000 ms instead of the default 60000. At
// 999 ms the new file is still unseen; one millisecond more reaches the limit and it is read,
// without a second sync.
TEST_F(UserConsentTest, FirstSyncIsFollowedByQuickLooks) {
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  clock_.Advance(999);
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  clock_.Advance(1);
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  EXPECT_EQ(1u, tasks_.Count());
}

// The configured value is in seconds: 5 gives 5000 ms, while no value or a negative one such as -3
// gives the default of 60000 ms.
TEST_F(UserConsentTest, ConsentFileChangeSeenOnlyAfterTheInterval) {
  struct Case {
    i64 configured;  // 0: the default
    u64 intervalMs;
  };
  const Case cases[] = {{0, 60000}, {5, 5000}, {-3, 60000}};
  for (const Case& c : cases) {
    ReleaseManagers();
    if (c.configured != 0) {
      // Set before the first status query of the case, so the new consent instance has the
      // interval before it reads a file.
      Config().SetValue(config_keys::kUcTimerSec, JsonValue(c.configured), kConfigScopeGlobal);
    }
    WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
    EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
    WriteConsent("user1", R"([{"consentId":"A","optIn":false}])");
    EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
    // Both sides of the limit are checked: with 5 seconds configured, the old status holds at 4999
    // ms and the new one appears at 5000 ms.
    clock_.Advance(c.intervalMs - 1);
    EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn()) << c.intervalMs;
    clock_.Advance(1);
    EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn()) << c.intervalMs;
  }
  // The files existed at every query, so no case needed a sync.
  EXPECT_EQ(0u, tasks_.Count());
}

// A change is recognised by the last-write time, not by the content. A resetting clear drops what
// is cached and so forces a read even when the time is the same.
TEST_F(UserConsentTest, UnchangedFilesAreReadAgainOnlyAfterAResettingClear) {
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  // The same last-write time: no change to see.
  i64 time = GetFileModifiedTime(GetUserConsentFilePath("user1"));
  // Written directly, since the fixture's WriteFile would give the file a newer time and make the
  // change visible.
  ASSERT_TRUE(WriteStringToFile(GetUserConsentFilePath("user1"),
                                R"({"preferences":[{"consentId":"A","optIn":false}]})", nullptr,
                                nullptr));
  ASSERT_TRUE(SetFileModifiedTime(GetUserConsentFilePath("user1"), time));
  clock_.Advance(60000);
  // The full interval has passed, yet the equal time keeps the cached opt-in although the file now
  // says otherwise.
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  Consent().Clear("notification received", true);
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
}

// The user id and the status move at different speeds: GetUserID reports the new id without the
// clock moving, while the status keeps to the interval before it follows that user's consent file.
TEST_F(UserConsentTest, ANewUserInUserInfoIsFollowed) {
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  EXPECT_EQ("user1", Consent().GetUserID());
  WriteConsent("user2", R"([{"consentId":"A","optIn":false}])");
  WriteUserInfo("user2");
  EXPECT_EQ("user2", Consent().GetUserID());
  clock_.Advance(60000);
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());

  // "ui.json" gone: no consent file is watched.
  RemoveUserInfo();
  EXPECT_EQ("", Consent().GetUserID());
  clock_.Advance(60000);
  // The file of "user2" is still on disk, but without a user id nothing leads to it, so the state
  // is not ready.
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
}

// A user id becomes part of a file name, so ids with separators, a drive prefix or ".." must not
// reach the path. The two files hold different consents, null in the unnamed one and true in the
// named one, so the status reveals which was read: 11 or 0.
TEST_F(UserConsentTest, UnsafeUserIdsReadTheUnnamedFile) {
  struct Case {
    std::string id;
    bool safe;
  };
  const Case cases[] = {
      {"user.name", true}, {"..\\..\\evil", false}, {"../evil", false}, {"a/b", false},
      {"a\\b", false},     {"..", false},           {"C:evil", false},  {"", false},
  };
  for (const Case& c : cases) {
    ReleaseManagers();
    WriteConsent("UnNamed", R"([{"consentId":"A","optIn":null}])");
    // Written for the safe id alone: the path of an unsafe id is the unnamed file itself, and this
    // write would replace the null consent that the check relies on.
    if (c.safe) WriteConsent(c.id, R"([{"consentId":"A","optIn":true}])");
    WriteUserInfo(c.id);
    // The empty id also reads the unnamed file, but what IsSafeUserId answers for it is left open:
    // the second condition makes the expression false either way.
    EXPECT_EQ(c.safe, IsSafeUserId(c.id) && !c.id.empty()) << c.id;
    EXPECT_EQ(c.safe ? kOptInStatusOptedIn : kOptInStatusOptedNull, Consent().IsOptedIn()) << c.id;
  }
  // The length is given because the literal would otherwise end at the zero character and become
  // "a", which is a different id.
  EXPECT_FALSE(IsSafeUserId(std::string("a\0b", 3)));
  EXPECT_EQ(AppendPath(GetDataDirectory("UserConsent"), FilePath("UnNamed.json")),
            GetUserConsentFilePath(std::string("a\0b", 3)));
  EXPECT_EQ(AppendPath(GetDataDirectory("UserConsent"), FilePath("UnNamed.json")),
            GetUserConsentFilePath("../../x"));
  // A dot inside an id is kept and not taken for an extension, so ".json" is appended after it.
  EXPECT_EQ(AppendPath(GetDataDirectory("UserConsent"), FilePath("a.b.json")),
            GetUserConsentFilePath("a.b"));
}

// A request is checked, compared with the cached consent and queued as command 18 when it differs.
// An invalid request returns 3 and changes nothing. After a queued opt-out the status is 4 at
// once; after a queued opt-in it is 10, because the cache is dropped until the files are read
// again.
TEST_F(UserConsentTest, SetOptedInTable) {
  struct Case {
    const char* name;
    const char* cached;  // null: no consent files
    const char* request;
    u32 result;
    std::vector<u32> queued;
    u32 statusAfter;
  };
  const char* cachedA = R"([{"consentId":"A","optIn":false}])";
  const char* cachedAB = R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":null}])";
  // A consentId of "-" stands for the cached entry at the same index. In "dash by position,
  // change" index 1 is B, cached as false, so true is a change and 18 is queued. In the next case
  // B is already true and nothing is queued.
  const Case cases[] = {
      {"wrapped array, no change", cachedA, R"([{"consentId":"A","optIn":false}])", 0, {}, 4},
      {"wrapped array, opt-out",
       R"([{"consentId":"A","optIn":true}])",
       R"([{"consentId":"A","optIn":false}])",
       0,
       {18},
       4},
      {"OptIN true", cachedAB, R"({"OptIN":true})", 0, {18}, 10},
      {"dash by position, change",
       R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":false}])",
       R"({"preferences":[{"consentId":"A","optIn":false},{"consentId":"-","optIn":true}]})",
       0,
       {18},
       10},
      {"dash by position, no change",
       R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])",
       R"({"preferences":[{"consentId":"A","optIn":false},{"consentId":"-","optIn":true}]})",
       0,
       {},
       0},
      {"unknown id skipped",
       cachedA,
       R"({"preferences":[{"consentId":"Z","optIn":true}]})",
       0,
       {},
       4},
      {"unknown id skipped, next applied",
       cachedA,
       R"({"preferences":[{"consentId":"Z","optIn":true},{"consentId":"A","optIn":true}]})",
       0,
       {18},
       10},
      {"optIn null", cachedA, R"({"preferences":[{"consentId":"A","optIn":null}]})", 3, {}, 4},
      {"optIn missing", cachedA, R"({"preferences":[{"consentId":"A"}]})", 3, {}, 4},
      {"consentId missing", cachedA, R"({"preferences":[{"optIn":true}]})", 3, {}, 4},
      {"consentId empty", cachedA, R"([{"consentId":"","optIn":true}])", 3, {}, 4},
      {"null", cachedA, "null", 3, {}, 4},
      {"not ready counts as a change", nullptr, R"([{"consentId":"A","optIn":true}])", 0, {18}, 10},
      // Nothing cached: the request's own entries decide, and an opt-out stops work at once.
      {"not ready, opt-out of every entry",
       nullptr,
       R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":false}])",
       0,
       {18},
       4},
      {"not ready, OptIN false", nullptr, R"({"OptIN":false})", 0, {18}, 4},
      {"not ready, one entry opts in",
       nullptr,
       R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])",
       0,
       {18},
       10},
      {"not ready, no entries and no OptIN", nullptr, R"({"preferences":[]})", 0, {18}, 10},
  };
  for (const Case& c : cases) {
    ReleaseManagers();
    if (c.cached) {
      WriteUserAndConsent(c.cached);
    } else {
      RemoveUserInfo();
    }
    // Fills the cache from the files, or, without files, queues the first sync. Forgetting the
    // tasks right after leaves the later list with what the request itself caused.
    Consent().IsOptedIn();
    tasks_.Forget();
    JsonValue request;
    request.Parse(c.request);
    EXPECT_EQ(c.result, Consent().SetOptedIn(request)) << c.name;
    EXPECT_EQ(c.queued, Commands(tasks_.Tasks())) << c.name;
    // The clock has not moved since the request, so this is the state SetOptedIn left behind and
    // not a new read of the file.
    EXPECT_EQ(c.statusAfter, Consent().IsOptedIn()) << c.name;
    for (const RecordedTask& task : tasks_.Tasks()) {
      // The tasks are fetched again after the status query, so a task queued by that query would
      // be in the list too; the flags checked here belong to command 18.
      if (task.command != 18) continue;
      EXPECT_EQ(7u, task.flags) << c.name;
      EXPECT_EQ("7.0.4.0", task.params.GetMember("_sdk_api_version").AsString()) << c.name;
      EXPECT_TRUE(task.params.GetMember("preferences").IsArray() || task.params.HasMember("OptIN"))
          << c.name;
    }
  }
}

// What the queue returns becomes the result of SetOptedIn. An object request is passed on
// unchanged, including a member the library does not use and the caller's own "_sdk_api_version";
// a bare array is wrapped and given the library's version.
TEST_F(UserConsentTest, SetOptedInPassesTheRequestAndTheQueueResult) {
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  tasks_.result = 7;
  JsonValue request = ParseJson(
      R"({"_sdk_api_version":"6.1","preferences":[{"consentId":"A","optIn":false,"x":1}]})");
  EXPECT_EQ(7u, Consent().SetOptedIn(request));
  ASSERT_EQ(1u, tasks_.Count());
  EXPECT_EQ(request, tasks_.Tasks()[0].params);

  // A wrapped array takes the "_sdk_api_version" of this library.
  WriteConsent("user1", R"([{"consentId":"A","optIn":true}])");
  // Rereading the rewritten opt-in makes the next opt-out a change again. If the cache already
  // said false, the request would be skipped and there would be no task to check.
  Consent().Clear("test", true);
  tasks_.Forget();
  EXPECT_EQ(7u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"A","optIn":false}])")));
  ASSERT_EQ(1u, tasks_.Count());
  EXPECT_EQ(ParseJson(R"({"_sdk_api_version":"7.0.4.0",
                          "preferences":[{"consentId":"A","optIn":false}]})"),
            tasks_.Tasks()[0].params);
}

TEST_F(UserConsentTest, OptOutTakesEffectAtOnce) {
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true},{"consentId":"B","optIn":true}])");
  ASSERT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());

  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"({"OptIN":false})")));
  JsonValue preferences;
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn(&preferences));
  // The "OptIN" form has no entries of its own, so its value is applied to both cached ones.
  EXPECT_EQ(ParseJson(R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":false}])"),
            preferences);

  // The client service confirms: the file says the same.
  WriteConsent("user1", R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":false}])");
  clock_.Advance(1000);
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());

  // Opting in again lets work through at once (not ready), and the file then says it.
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"B","optIn":true}])")));
  // The cached opt-out must not outlive the new request, or work would stay stopped until the next
  // file read.
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  WriteConsent("user1", R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])");
  clock_.Advance(60000);
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  // Two requests give two tasks: the not-ready spell in between queued no sync.
  EXPECT_EQ(std::vector<u32>({18, 18}), Commands(tasks_.Tasks()));
}

// An opt-out applied to the cache is provisional. Three looks one second apart find the file
// unwritten since, so its older opt-in does not undo the request.
TEST_F(UserConsentTest, CachedOptOutLastsUntilTheFileIsReadAgain) {
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  ASSERT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"A","optIn":false}])")));
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(1000);
    EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
  }
  // The client service kept the opt-in: the file wins as soon as it changes.
  WriteConsent("user1", R"([{"consentId":"A","optIn":true}])");
  // The text equals that of the first file, but WriteConsent gave it a newer time, which counts as
  // a change. One second is enough here, where an idle state would wait for the full interval.
  clock_.Advance(1000);
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
}

// The order a new host meets: the consent just cleared by an opt-in, then an opt-out of every
// consent before the client service has rewritten the file.
TEST_F(UserConsentTest, AnOptOutWhileNotReadyLastsUntilAFileIsReadOrAClear) {
  const char* nulls = R"([{"consentId":"A","optIn":null},{"consentId":"B","optIn":null}])";
  const char* allOut = R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":false}])";
  WriteUserAndConsent(nulls);
  ASSERT_EQ(kOptInStatusOptedNull, Consent().IsOptedIn());
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"A","optIn":true}])")));
  ASSERT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());

  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(allOut)));
  JsonValue preferences;
  // With no cached entries to update, the request's own list serves as the state and is also what
  // the caller gets back.
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn(&preferences));
  EXPECT_EQ(ParseJson(allOut), preferences);
  // The dialog's state is still not known: no consent file said it.
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsDADialogShown());
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(1000);
    EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
  }
  // Each later request is sent as well; an opt-in lets work through again.
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"B","optIn":false}])")));
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"B","optIn":true}])")));
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  // Four requests, four tasks. The repeated opt-out of B is among them: with consent read from a
  // file it would have been dropped as no change, but here there is no file state to compare with.
  EXPECT_EQ(std::vector<u32>({18, 18, 18, 18}), Commands(tasks_.Tasks()));

  // A notification clears it: the unchanged file is read again.
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(allOut)));
  ASSERT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
  Consent().Clear("notification received", true);
  EXPECT_EQ(kOptInStatusOptedNull, Consent().IsOptedIn());

  // A consent file read replaces it within a second, whatever it says.
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"([{"consentId":"A","optIn":true}])")));
  ASSERT_EQ(0u, Consent().SetOptedIn(ParseJson(R"({"OptIN":false})")));
  ASSERT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
  WriteConsent("user1", R"([{"consentId":"A","optIn":true},{"consentId":"B","optIn":false}])");
  clock_.Advance(1000);
  // One entry that opts in is enough for the opted-in status, even beside B, which is false.
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
}

// The dialog state is the inverse of "userActionRequired": true in the file means not yet shown. A
// request is queued as command 17 if the dialog state or one of the consents differs, and a single
// task carries both. For example, with the file at false, "DialogShown" true is no change, but A
// going from true to false still queues 17 and gives status 4.
TEST_F(UserConsentTest, SetDADialogShownTable) {
  struct Case {
    const char* name;
    const char* cached;  // null: no consent files
    bool userActionRequired;
    const char* request;
    u32 result;
    std::vector<u32> queued;
    u32 statusAfter;
  };
  const char* cachedA = R"([{"consentId":"A","optIn":true}])";
  // Without files, "DialogShown" false alone counts as the same state and queues nothing, while
  // adding preferences makes it a request worth sending.
  const Case cases[] = {
      {"shown now", cachedA, true, R"({"DialogShown":true})", 0, {17}, 0},
      {"same state", cachedA, false, R"({"DialogShown":true})", 0, {}, 0},
      {"same state, not shown", cachedA, true, R"({"DialogShown":false})", 0, {}, 0},
      {"no DialogShown", cachedA, true, R"({"preferences":[]})", 3, {}, 0},
      {"invalid preferences",
       cachedA,
       true,
       R"({"DialogShown":true,"preferences":[{"consentId":"A"}]})",
       3,
       {},
       0},
      {"null", cachedA, true, "null", 3, {}, 0},
      {"same state, consent changes",
       cachedA,
       false,
       R"({"DialogShown":true,"preferences":[{"consentId":"A","optIn":false}]})",
       0,
       {17},
       4},
      {"same state, consent the same",
       cachedA,
       false,
       R"({"DialogShown":true,"preferences":[{"consentId":"A","optIn":true}]})",
       0,
       {},
       0},
      {"shown now and opted out",
       cachedA,
       true,
       R"({"DialogShown":true,"preferences":[{"consentId":"A","optIn":false}]})",
       0,
       {17},
       4},
      {"not ready, not shown", nullptr, false, R"({"DialogShown":false})", 0, {}, 10},
      {"not ready, with preferences",
       nullptr,
       false,
       R"({"DialogShown":false,"preferences":[{"consentId":"A","optIn":true}]})",
       0,
       {17},
       10},
  };
  for (const Case& c : cases) {
    ReleaseManagers();
    if (c.cached) {
      WriteUserAndConsent(c.cached, c.userActionRequired);
    } else {
      RemoveUserInfo();
    }
    Consent().IsOptedIn();
    tasks_.Forget();
    LogCapture log;
    JsonValue request;
    request.Parse(c.request);
    EXPECT_EQ(c.result, Consent().SetDADialogShown(request)) << c.name;
    EXPECT_EQ(c.queued, Commands(tasks_.Tasks())) << c.name;
    for (const RecordedTask& task : tasks_.Tasks()) EXPECT_EQ(7u, task.flags) << c.name;
    EXPECT_EQ(c.statusAfter, Consent().IsOptedIn()) << c.name;
    // A skipped request returns 0 just like a queued one, so besides the empty task list the log
    // line is what tells them apart.
    if (c.result == 0 && c.queued.empty()) {
      EXPECT_TRUE(
          log.Has("UserConsentSDKCore:SetDADialogShown: Skipping API call as values are same"))
          << c.name;
    }
  }
}

// The dialog query answers with the opt-in status codes: 10 while no file has been read, 11 here
// with "userActionRequired" true and 0 with it false.
TEST_F(UserConsentTest, DialogShownFollowsUserActionRequired) {
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsDADialogShown());
  WriteUserAndConsent(R"([{"consentId":"A","optIn":null}])", true);
  Consent().Clear("test", true);
  EXPECT_EQ(kOptInStatusOptedNull, Consent().IsDADialogShown());
  WriteConsent("user1", R"([{"consentId":"A","optIn":true}])", false);
  clock_.Advance(60000);
  EXPECT_EQ(kOptInStatusOptedIn, Consent().IsDADialogShown());
}

// In blocking mode the caller waits after queueing until a clear arrives, the queue is quitting or
// a second has passed; the last case resets the state itself and logs it. The mode adds 64 to the
// flags: 39 becomes 103 for a sync and 7 becomes 71 for a consent request.
TEST_F(UserConsentTest, BlockingModeWaitsAndResetsWithoutNotification) {
  tasks_.blockingMode = true;
  LogCapture log;
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  ASSERT_EQ(1u, tasks_.Count());
  EXPECT_EQ(103u, tasks_.Tasks()[0].flags);
  EXPECT_TRUE(log.Has(kManualReset));

  // The client service writes the files during the task and notifies: no manual reset.
  ReleaseManagers();
  tasks_.Forget();
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  ASSERT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  tasks_.onTask = [this](const RecordedTask&) {
    WriteConsent("user1", R"([{"consentId":"A","optIn":false}])");
    // The clear runs on another thread, as a notification would, and is finished before the
    // queueing call returns. The notification thus comes before the caller starts to wait and must
    // not be lost. A lock held by the caller during the queueing call would hang this test.
    std::async(std::launch::async, [] {
      UserConsentSDKCore::GetInstance()->Clear("notification received", true);
    }).wait();
  };
  // A second capture is needed because the first already holds the message from the timed-out call
  // above.
  LogCapture quiet;
  EXPECT_EQ(0u, Consent().SetOptedIn(ParseJson(R"({"OptIN":false})")));
  ASSERT_EQ(1u, tasks_.Count());
  EXPECT_EQ(71u, tasks_.Tasks()[0].flags);
  EXPECT_FALSE(quiet.Has(kManualReset));
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());

  // A queue that is quitting ends the wait too.
  tasks_.onTask = nullptr;
  // With the callback gone no notification will come, so quitting is what has to end this wait
  // before the manual reset.
  tasks_.quitting = true;
  LogCapture quitting;
  EXPECT_EQ(0u, Consent().SyncUserConsent(ParseJson(R"({"_apiCall":true})")));
  EXPECT_EQ(103u, tasks_.Tasks().back().flags);
  EXPECT_FALSE(quitting.Has(kManualReset));
}

// Outside blocking mode a clear without reset waits for the interval. Here the clock stands still
// between the clear and the query, so the new status shows that the files were read at once.
TEST_F(UserConsentTest, BlockingModeRereadsAtOnceAfterAClear) {
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])");
  ASSERT_EQ(kOptInStatusOptedIn, Consent().IsOptedIn());
  tasks_.blockingMode = true;
  WriteConsent("user1", R"([{"consentId":"A","optIn":false}])");
  Consent().Clear("ui.json updated", false);
  EXPECT_EQ(kOptInStatusOptedOut, Consent().IsOptedIn());
}

TEST_F(UserConsentTest, SyncUserConsentQueuesTheRequest) {
  JsonValue request = ParseJson(R"({"_apiCall":true,"x":[1]})");
  EXPECT_EQ(0u, Consent().SyncUserConsent(request));
  ASSERT_EQ(1u, tasks_.Count());
  RecordedTask task = tasks_.Tasks()[0];
  EXPECT_EQ(14u, task.command);
  EXPECT_EQ(39u, task.flags);
  // The expected parameters are the caller's own plus the version, which the library adds when the
  // request has none.
  request["_sdk_api_version"] = "7.0.4.0";
  EXPECT_EQ(request, task.params);
}

// With no hooks set, a sync returns its own error code instead of calling through a null table,
// and a status query still answers not ready. The recorder's zero count shows that its hooks were
// not called.
TEST_F(UserConsentTest, NoQueueInstalledQueuesNothing) {
  test::ScopedSeam<const UserConsentHooks*> inert(&SetUserConsentHooks, nullptr);
  EXPECT_EQ(static_cast<u32>(kUserConsentNoTaskQueue),
            Consent().SyncUserConsent(ParseJson(R"({"_apiCall":true})")));
  EXPECT_EQ(kOptInStatusNotReady, Consent().IsOptedIn());
  EXPECT_EQ(0u, tasks_.Count());
}

// A thread that asks for the state while a task is being queued must not wait for the
// queueing thread: a task that runs at once, or the worker, asks just so.
TEST_F(UserConsentTest, LockIsReleasedWhileTasksAreQueued) {
  std::atomic<int> answered{0};
  std::atomic<int> stuck{0};
  std::vector<std::thread> askers;
  tasks_.onTask = [&](const RecordedTask&) {
    // Shared with the asker, which may still be running when the three-second wait gives up and
    // this callback returns; a promise on the stack would be gone by then.
    auto asked = std::make_shared<std::promise<void>>();
    std::future<void> done = asked->get_future();
    askers.emplace_back([asked] {
      UserConsentSDKCore::GetInstance()->IsOptedIn();
      asked->set_value();
    });
    // Were the lock held here, the asker would finish only once the queueing call returns.
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
      ++answered;
    } else {
      ++stuck;
    }
  };
  // Called after the queueing call has returned and not inside the callback: if the lock were
  // held, joining there would never end and the test would hang instead of counting the asker as
  // stuck.
  auto joinAskers = [&] {
    for (std::thread& asker : askers) asker.join();
    askers.clear();
  };
  // The first sync, queued from inside a refresh.
  Consent().IsOptedIn();
  joinAskers();
  // Chosen so that both requests below are changes and queue a task: A is opted in, so false
  // differs, and the dialog is not yet shown, so true differs.
  WriteUserAndConsent(R"([{"consentId":"A","optIn":true}])", true);
  Consent().Clear("test", true);
  Consent().SetOptedIn(ParseJson(R"([{"consentId":"A","optIn":false}])"));
  joinAskers();
  Consent().SetDADialogShown(ParseJson(R"({"DialogShown":true})"));
  joinAskers();
  Consent().SyncUserConsent(ParseJson("{}"));
  joinAskers();
  JsonValue copy;
  // There is no strings file for "de", so this call queues a fetch.
  Consent().GetDADialogStrings(copy, "de");
  joinAskers();
  // The callback refers to locals of this test, so it is removed before they go out of scope.
  tasks_.onTask = nullptr;
  // One task from each of the five calls above: the status query, the two setters, the sync and
  // the strings fetch.
  EXPECT_EQ(5u, tasks_.Count());
  EXPECT_EQ(5, answered.load());
  EXPECT_EQ(0, stuck.load());
}

// "_" becomes "-", the first part is lower-cased and the later parts upper-cased, so "zh_hant_tw"
// gives "zh-HANT-TW.json". A locale that is empty or holds other characters, such as a separator,
// a dot or a zero, falls back to "en.json" and so cannot lead out of the folder.
TEST_F(UserConsentTest, LocalesMapToSafeFileNames) {
  struct Case {
    std::string locale;
    const char* file;
  };
  const Case cases[] = {
      {"en_us", "en-US.json"}, {"", "en.json"},          {"fr-ca", "fr-CA.json"},
      {"DE", "de.json"},       {"_", "en.json"},         {"zh_hant_tw", "zh-HANT-TW.json"},
      {"../x", "en.json"},     {"..\\..\\x", "en.json"}, {"fr/ca", "en.json"},
      {"c:x", "en.json"},      {"en us", "en.json"},     {std::string("en\0x", 4), "en.json"},
      {"fr.ca", "en.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendPath(GetDataDirectory("UserConsent"), FilePath(c.file)),
              GetDialogStringsFilePath(c.locale))
        << c.locale;
  }
  EXPECT_EQ(10u, Consent().IsDialogStringsAvailable("en_us"));
  WriteFile(GetDataDirectory("UserConsent\\en-US.json"), "{}");
  EXPECT_EQ(0u, Consent().IsDialogStringsAvailable("en_us"));
  // Availability goes through the same mapping, so another spelling finds the same file, while
  // "en" below has its own file and is not served by "en-US".
  EXPECT_EQ(0u, Consent().IsDialogStringsAvailable("EN-us"));
  EXPECT_EQ(10u, Consent().IsDialogStringsAvailable("en"));
}

// Keys with a legacy name are moved, so "title" is gone once "DialogTitle" is there, and the
// others are kept as they are. "DialogCheckBox" has no key of its own in the file: it takes the
// "consentName" found in "copies".
TEST_F(UserConsentTest, DialogStringsOfTheClientServiceGetTheLegacyKeys) {
  JsonValue copy = ParseJson(R"({"title":"T","subtitle":"S","richText":"R","okButtonText":"O",
      "selectAllText":"A","copies":[{"consentId":"X","consentName":"N","order":1}],
      "locale":"de"})");
  WriteFile(GetDialogStringsFilePath("de"), copy.ToText().ToString());
  JsonValue out;
  EXPECT_EQ(0u, Consent().GetDADialogStrings(out, "de"));
  EXPECT_EQ(0u, tasks_.Count());
  EXPECT_EQ("T", out.GetMember("DialogTitle").AsString());
  EXPECT_EQ("S", out.GetMember("DialogSubTitle").AsString());
  EXPECT_EQ("R", out.GetMember("DialogIntroduction").AsString());
  EXPECT_EQ("O", out.GetMember("DialogOK").AsString());
  EXPECT_EQ("N", out.GetMember("DialogCheckBox").AsString());
  EXPECT_FALSE(out.HasMember("title"));
  EXPECT_EQ("A", out.GetMember("selectAllText").AsString());
  EXPECT_EQ(copy.GetMember("copies"), out.GetMember("copies"));
  EXPECT_EQ("de", out.GetMember("locale").AsString());
}

// With no file for the locale, a fetch is queued and the file is read after the queueing call. The
// result is put together key by key: the service's title wins, and the missing subtitle comes from
// the default copy.
TEST_F(UserConsentTest, MissingDialogStringsAreFetchedThenFilled) {
  // The client service writes the copy while the fetch runs.
  tasks_.onTask = [this](const RecordedTask& task) {
    WriteFile(GetDialogStringsFilePath(task.params.GetMember("locale").AsString()),
              R"({"title":"From the service","locale":"fr-CA"})");
  };
  JsonValue out;
  EXPECT_EQ(0u, Consent().GetDADialogStrings(out, "fr_ca"));
  ASSERT_EQ(1u, tasks_.Count());
  RecordedTask fetch = tasks_.Tasks()[0];
  EXPECT_EQ(14u, fetch.command);
  // The same value a sync has in blocking mode, though that mode is off here: the strings are
  // needed before the call can return.
  EXPECT_EQ(103u, fetch.flags);
  EXPECT_EQ(ParseJson(R"({"locale":"fr_ca","_fetchConsentCopy":true,"_timeout":10000,
                          "_sdk_api_version":"7.0.4.0"})"),
            fetch.params);
  EXPECT_EQ("From the service", out.GetMember("DialogTitle").AsString());
  // The rest comes from the UI library's package.
  EXPECT_EQ("Vos choix", out.GetMember("DialogSubTitle").AsString());
  // The locale returned is the one the caller asked for, not the "fr-CA" written in the file.
  EXPECT_EQ("fr_ca", out.GetMember("locale").AsString());
}

// No callback writes the file here, so the fetch ends without one and the whole copy comes from
// the UI library's package. The call still returns 0; the log line is the trace of the failed
// fetch.
TEST_F(UserConsentTest, DialogStringsTheServiceNeverWritesComeFromTheDefaultCopy) {
  LogCapture log;
  JsonValue out;
  EXPECT_EQ(0u, Consent().GetDADialogStrings(out, "fr_ca"));
  EXPECT_TRUE(
      log.Has("UserConsentSDKCore:GetDADialogStrings: cannot find dialog string "
              "locale file"));
  EXPECT_EQ("Aidez-nous (Canada)", out.GetMember("DialogTitle").AsString());
  EXPECT_EQ("fr_ca", out.GetMember("locale").AsString());
  EXPECT_EQ(3, out.GetMember("copies").Size());

  // An unsafe locale asks for and reads "en".
  tasks_.Forget();
  // Emptied first, so that a title left from the French call cannot pass for the new result.
  out.Reset();
  EXPECT_EQ(0u, Consent().GetDADialogStrings(out, "..\\..\\fr"));
  ASSERT_EQ(1u, tasks_.Count());
  EXPECT_EQ("en", tasks_.Tasks()[0].params.GetMember("locale").AsString());
  EXPECT_EQ("Help us improve", out.GetMember("DialogTitle").AsString());
  EXPECT_EQ("en", out.GetMember("locale").AsString());
}

// The last three texts are valid JSON but not objects, so they have no keys to offer and are
// treated like the broken one.
TEST_F(UserConsentTest, UnparsableDialogStringsAreFilledWhole) {
  const char* texts[] = {"not json", "[1,2]", "\"text\"", "true"};
  for (const char* text : texts) {
    WriteFile(GetDialogStringsFilePath("fr"), text);
    JsonValue out;
    EXPECT_EQ(0u, Consent().GetDADialogStrings(out, "fr")) << text;
    EXPECT_EQ("Aidez-nous", out.GetMember("DialogTitle").AsString()) << text;
    EXPECT_EQ(3, out.GetMember("copies").Size()) << text;
  }
  // The file exists in each case, so its content does not trigger a fetch, however useless it is.
  EXPECT_EQ(0u, tasks_.Count());
}

}  // namespace
}  // namespace zel
