#pragma once

#include <atomic>
#include <map>
#include <string>

#include "core/common/Task.h"
#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// Test callbacks of hosts. A JSON callback gets the library's own JsonValue objects (host and
// library share the process); a text callback gets their text forms.
using TestingJsonCallback = int (*)(const JsonValue& data, void* userData, const JsonValue& extra);
using TestingTextCallback = int (*)(const char* data, void* userData, const char* extra);

// The testing set-up of one product ("" stands for every product without its own).
struct TestingEntry {
  void* callback = nullptr;  // a TestingTextCallback when raw, else a TestingJsonCallback
  void* userData = nullptr;
  bool raw = false;
  std::string callbackOrg;
  JsonValue flags;              // the flags that differ from their defaults
  JsonValue* output = nullptr;  // the running TestingOutputScope's array; under the lock

  bool HasFlags() const { return flags.Size() > 0; }
  bool IsEmpty() const { return callback == nullptr && !HasFlags(); }
};

// Per-product testing flags and test callbacks of hosts' automated tests, and the hooks that
// tasks and messages call; every hook is inert while no test is set up.
//
// The manager is created by the first "SetTestingFlags" or "SetTestingCallback" that stores
// something and then stays until finalization: a worker may hold a pointer to it at any time,
// so a set-up that leaves no entry only empties it, and "no entries" counts as not testing.
class TestingManager : public Singleton {
 public:
  // Testing-mode bit that blocks the opt-in state for tests.
  static constexpr u64 TMF_BlockingOptin = 1;

  TestingManager() = default;
  ~TestingManager() override;

  static TestingManager* GetInstance(int mode);

  // Message operations: 0, or 3 for a null or empty object.
  static int SetTestingFlags(const JsonValue& flags);
  static int SetTestingCallback(const JsonValue& input);

  // Task hooks of TaskManager::AddTask. The task's parameters carry "_command" and the
  // product members. PrepareTask: 0 when a testing callback will run (the caller waits, then
  // calls RunTestingCallback), 1, 2 or 8 otherwise. RunTestingCallback: the last callback's
  // result.
  static int PrepareTask(Task& task, bool wait);
  static int RunTestingCallback(const Task& task);

  // Before a message is dispatched: a "_testingCallback" member (removed from the input) makes
  // the reply the calling thread's capture target. 0 when a target was set, else 3. Use
  // TestingCaptureScope, which also clears the target when the dispatch ends.
  static int CaptureOutput(JsonValue& input, JsonValue& reply);
  static JsonValue* GetCaptureTarget();
  static void SetCaptureTarget(JsonValue* target);

  // Data of covered tasks: from the client service's "TestingCallbackDone" and from events
  // with both callback flags. 0 when queued for a waiting task, else 2.
  static int AddCallbackTestingData(const JsonValue& reply);
  static int AddEventAsTestingData(const JsonValue& event);

  // True while an entry exists or a testing-mode bit is set.
  static bool IsTesting();

  // The process-wide word of testing-mode bits. op 0 tests (the word when value is 0, else
  // word AND value), 1 sets, 2 clears, 3 assigns; every op returns the word (or the test).
  static u64 TestingModeFlags(u64 value, int op);

  // For TestingOutputScope: point the entry of key at an array, or drop every pointer to it.
  void AttachOutput(const std::string& key, JsonValue* output);
  void DetachOutput(const JsonValue* output);

  bool AddTestingData(const std::string& key, const JsonValue& data);
  bool TakeTestingData(const std::string& key, JsonValue& item);
  bool HasEntries();
  // A copy of the entry found for key (its own, else ""), taken under the lock.
  bool CopyEntry(const std::string& key, TestingEntry& entry);

 private:
  // The entry of key, else the entry "", else null; call under the lock.
  TestingEntry* FindEntryKey(const std::string& key);
  void RemoveIfEmpty(const std::string& productId);

  std::map<std::string, TestingEntry> entries_;
  RecursiveMutex lock_;
};

// The testing callback for a covered task: PrepareCallback's result and the entry copy.
int PrepareTestingCallback(i32 command, const JsonValue& params, TestingEntry& entry);

// Filter accessors of the white-list filter.
JsonValue GetTestingFlags(const JsonValue& json);
bool IsTestingWhitelistDownloadEnabled(const JsonValue& flags);
std::string GetTestingWhitelistFolder(const JsonValue& flags);
bool IsTestingWhitelistFolderChanged(const JsonValue& flags, const std::string& folder);

// The reply file of a waited task: "TEST_JSON" beside the event file's "ZELSDK" folder (at most
// five levels up; the data folder for a relative path; else the event file's own folder),
// named like the event file with its last extension replaced by "rep". Empty when the event
// file's name is not a plain file name.
FilePath GetTestJsonPath(const FilePath& eventFilePath);

// The product key of a task's or reply's product members ("" when not a valid product).
std::string TestingProductKey(const JsonValue& productMembers);

}  // namespace zel
