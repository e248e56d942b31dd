// Tests of the event manager: file names, folders, the fallback file and write failures.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/events/EventManager.h"
#include "tests/core/RoadTestSupport.h"
#include "foundation/SystemHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using test::ValidProduct;

class EventManagerTest : public test::RoadTest {
 protected:
  // The counter value a fresh name would take now, read through a throw-away name.
  static u32 NextCounter() {
    JsonValue event;
    event["session_id"] = "probe";
    const std::string name = EventManager::GetEventFileName(event, false);
    return static_cast<u32>(std::stoul(name.substr(name.rfind('_') + 1))) + 1;
  }
};

TEST_F(EventManagerTest, FileNameTable) {
  struct Case {
    const char* what;
    const char* file;       // "_file", null for none
    const char* sessionId;  // null for none
    bool fileMark;
    // The expected stem: "=" the given "_file"; else session-based, "*" a UUID first part.
    const char* stem;
    bool counts;            // draws a counter value
  };
  const Case cases[] = {
      {"kept _file", "given_name", "S", true, "=", false},
      {"session, no mark", nullptr, "S", false, "S_", true},
      {"session, file mark", nullptr, "S", true, "S_i", true},
      {"empty session", nullptr, "", false, "*_", true},
      {"no session member", nullptr, nullptr, true, "*_i", true},
      {"empty _file", "", "S", false, "S_", true},
      {"parent folder in _file", "..\\..\\evil", "S", false, "S_", true},
      {"slash in _file", "a/b", "S", false, "S_", true},
      {"drive in _file", "C:evil", "S", false, "S_", true},
      {"device _file", "CON", "S", false, "S_", true},
      {"unsafe session id", nullptr, "..\\up", true, "*_i", true},
      {"session id with a colon", nullptr, "a:b", false, "*_", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JsonValue event;
    if (c.file) event["_file"] = c.file;
    if (c.sessionId) event["session_id"] = c.sessionId;
    const u32 counter = NextCounter();
    const std::string name = EventManager::GetEventFileName(event, c.fileMark);
    EXPECT_EQ(name, event.GetMember("_file").AsString());
    if (std::string(c.stem) == "=") {
      EXPECT_EQ(c.file, name);
    } else {
      std::string prefix = c.stem;
      if (prefix[0] == '*') {
        ASSERT_GT(name.size(), 37u) << name;
        EXPECT_EQ('_', name[36]) << name;
        prefix = name.substr(0, 36) + prefix.substr(1);
      }
      EXPECT_EQ(prefix + std::to_string(counter), name);
    }
    EXPECT_EQ(c.counts ? counter + 1 : counter, NextCounter() - 1);
  }
}

TEST_F(EventManagerTest, TheCounterIsUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kNames = 500;
  std::set<std::string> names;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kNames; ++i) {
        JsonValue event;
        event["session_id"] = "S";
        mine.push_back(EventManager::GetEventFileName(event, false));
      }
      std::lock_guard<std::mutex> lock(mutex);
      names.insert(mine.begin(), mine.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(static_cast<size_t>(kThreads * kNames), names.size());
}

TEST_F(EventManagerTest, PathsStayInTheCentralFolderOrItsUrgentFolder) {
  EventManager* events = EventManager::GetInstance();
  const FilePath central = events->GetCentralFolder();
  EXPECT_EQ(GetDataDirectory("JSON"), central);
  JsonValue event;
  event["_file"] = "name";
  EXPECT_EQ(AppendPath(central, FilePath(L"name.json.user")),
            EventManager::GetEventFilePath(event, nullptr, false));
  event["_urgent"] = true;
  EXPECT_EQ(AppendPath(central, FilePath(L"Urgent\\name.json.user")),
            EventManager::GetEventFilePath(event, nullptr, false));
  JsonValue unsafe;
  unsafe["_file"] = "..\\..\\outside";
  unsafe["session_id"] = "S";
  const FilePath path = EventManager::GetEventFilePath(unsafe, nullptr, false);
  EXPECT_EQ(central, GetParentPath(path));
}

TEST_F(EventManagerTest, AnUnsentEventIsWrittenWithItsOwnPathAndStamps) {
  test::LogCapture log;
  EventManager* events = EventManager::GetInstance();
  JsonValue event = WithSession("S");
  event["_command"] = "TrackEvent";
  event["_urgent"] = true;
  event["_sdk_api_version"] = "7.0.4.0";
  ASSERT_EQ(0, events->save(event, false));
  const auto files = EventFiles();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(L"Urgent", files[0].parent_path().filename().wstring());
  const JsonValue written = ReadEvent(files[0]);
  EXPECT_EQ(FilePath(files[0].wstring()), FilePath(written.GetMember("_fileFullPath").AsString()));
  EXPECT_EQ(static_cast<i64>(GetCurrentProcessId()), written.GetMember("_pid").AsInt64());
  EXPECT_GT(written.GetMember("_time").AsDouble(), 1.6e18);
  EXPECT_EQ(TaskManager::kWaitNothingOutstanding, TaskManager::GetWaitState());  // no manager
  EXPECT_FALSE(log.Has("_sdk_api_version not found"));
}

// Without a connected channel an ordinary account forces the client-service launch; a service
// account leaves it to the throttle (it starts the service in the user's session).
TEST_F(EventManagerTest, ServiceAccountsDoNotForceTheLaunch) {
  EventManager* events = EventManager::GetInstance();
  for (int serviceAccount : {0, 1}) {
    SCOPED_TRACE(serviceAccount);
    test::ScopedSeam<int> account(&SetServiceAccountOverrideForTesting, serviceAccount);
    test::LogCapture log;
    JsonValue event = WithSession("S");
    event["_command"] = "TrackEvent";
    ASSERT_EQ(0, events->save(event, false));
    EXPECT_EQ(serviceAccount == 0, log.Has("Force launch Client Service as IPC is not connected."));
  }
}

TEST_F(EventManagerTest, AFailedWriteGivesTwo) {
  test::LogCapture log;
  // A plain file where the central folder should be makes every event file fail.
  const std::filesystem::path central = CentralFolder();
  std::filesystem::create_directories(central.parent_path());
  std::ofstream(central) << "not a folder";
  EventManager* events = EventManager::GetInstance();
  JsonValue event = WithSession("S");
  EXPECT_EQ(2, events->save(event, false));
  JsonValue direct = WithSession("S");
  EXPECT_EQ(2, events->WriteEventFile(direct));
  EXPECT_TRUE(log.Has("cannot saved the user event as"));
}

// A crash or closing file written before any other event still goes to the central folder,
// not into the host's current folder.
TEST_F(EventManagerTest, DirectFilesBeforeAnyEventUseTheCentralFolder) {
  EventManager* events = EventManager::GetInstance();
  JsonValue event = WithSession(OpenSession());
  event["_command"] = "OnCrash";
  ASSERT_EQ(0, events->WriteCrashEventFile(event));
  const auto files = EventFiles();
  ASSERT_EQ(1u, files.size());
  const JsonValue written = ReadEvent(files[0]);
  EXPECT_FALSE(written.HasMember("_fileFullPath"));
  EXPECT_FALSE(written.HasMember("_sessionData"));
  EXPECT_NE(std::string::npos, files[0].filename().string().find("_i"));
  EXPECT_EQ(TaskManager::kWaitNothingOutstanding, TaskManager::GetWaitState());
}

}  // namespace
}  // namespace zel
