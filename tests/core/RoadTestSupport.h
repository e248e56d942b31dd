#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events/EventManager.h"
#include "core/sessions/SessionManager.h"
#include "core/tasks/TaskManager.h"
#include "core/events/TaskPolicy.h"
#include "foundation/JsonValue.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "policy/Product.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel::test {

// A gate that holds a thread until the test opens it.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
  // notification. Nothing sets it back: once open, later waits return at once.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  // Returns the state of the flag, so false means the gate was still closed when the time ran out;
  // a spurious wake-up does not end the wait.
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct ProcessedTask {
  TaskCommand command;
  JsonValue params;
  u64 threadId;
};

// A task manager that records every task it runs. With passThrough the real handlers run
// too; a task whose command is blockCommand holds its thread at the gate first.
class RecordingTaskManager : public TaskManager {
 public:
  i32 ProcessTask(Task& task) override {
    {
      // The lock covers the push alone. If it were held further, a task held at the gate, or an
      // onProcess hook that calls Processed(), would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      processed_.push_back({task.command, task.params, GetCurrentTid()});
    }
    // Counted before the hook and the gate, so a count of 1 says that a task has started, not that
    // it has finished.
    ++count_;
    if (onProcess) onProcess(task);
    if (task.command == blockCommand && blocker) {
      // Opened before the wait so that a test can wait on blockedNow and know the thread is held.
      // It stays open, so it tells of the first held task only.
      blockedNow.Open();
      blocker->Wait();
    }
    return passThrough ? TaskManager::ProcessTask(task) : 0;
  }

  std::vector<ProcessedTask> Processed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return processed_;
  }
  std::vector<TaskCommand> Commands() {
    std::vector<TaskCommand> commands;
    for (const ProcessedTask& task : Processed()) commands.push_back(task.command);
    return commands;
  }
  int Count() const { return count_.load(); }

  bool passThrough = false;
  std::function<void(Task&)> onProcess;  // runs first, on the thread that runs the task
  TaskCommand blockCommand = TaskCommand::None;
  // Not owned: the gate must outlive the held task. While this is null, a matching command does
  // not block.
  Gate* blocker = nullptr;
  Gate blockedNow;

  // Registers this class under the task manager's name before anything else creates one.
  static RecordingTaskManager* Install() {
    Singleton* instance = SingletonManager::GetSingleton(
        &TaskManager::Creator<RecordingTaskManager>, kSingletonGetOrCreate,
        kTaskManagerSingleton.name, kTaskManagerSingleton.number);
    // Gives null when the instance registered under that name is of another class.
    return dynamic_cast<RecordingTaskManager*>(instance);
  }

 private:
  std::mutex mutex_;
  std::vector<ProcessedTask> processed_;
  std::atomic<int> count_{0};
};

// The answers of consent and the filter that a test controls.
struct FakePolicy {
  // The answers live in function-local statics, one set for the whole process, and are atomic
  // because worker threads may read them while the test changes them.
  static std::atomic<int>& Consent() {
    static std::atomic<int> consent{0};
    return consent;
  }
  static std::atomic<int>& FilterMode() {  // 0 not ready, 1 passes, 2 rejects
    static std::atomic<int> mode{0};
    return mode;
  }
  static std::vector<std::string>& RemovedKeys() {
    static std::vector<std::string> keys;
    return keys;
  }
  static std::atomic<int>& CollectionResult() {
    static std::atomic<int> result{0};
    return result;
  }
  static TaskPolicyApi Api() {
    TaskPolicyApi api;
    // The lambdas capture nothing and read the statics at each call, so a test can change an
    // answer after the API is installed.
    api.consentState = [] { return static_cast<i32>(Consent().load()); };
    api.filterIsReady = [](const JsonValue&) { return FilterMode().load() != 0; };
    api.filter = [](const JsonValue& event, JsonValue& out, u32) -> i32 {
      // Both outcomes return 0; a rejected event shows only in that out is left untouched.
      if (FilterMode().load() == 1) {
        out = event;
        out["filtered"] = true;
      }
      return 0;
    };
    api.filterRemoveProduct = [](const std::string& key) {
      RemovedKeys().push_back(key);
      return true;
    };
    api.filterIsCollectionEnabled = [](const JsonValue&) {
      return static_cast<i32>(CollectionResult().load());
    };
    api.filterUpdateEntitlement = [](const JsonValue&) -> i32 { return 8; };
    return api;
  }
  static void Reset() {
    Consent() = 0;
    FilterMode() = 0;
    RemovedKeys().clear();
    CollectionResult() = 0;
  }
};

inline JsonValue ValidProduct(const std::string& line = "Line", const std::string& build = "B") {
  JsonValue product;
  product["product_line_name"] = line;
  product["product_release_id"] = "1";
  product["product_master_id"] = "M";
  product["product_build_id"] = build;
  return product;
}

// Every test of the road runs in its own data folder with fast timings and the fake policy,
// and ends with every singleton released.
class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<DataFolderScope>(temp_.path());
    timings_.wrapUpPollMs = 1;
    timings_.taskWaitPollMs = 5;
    timingsSeam_ = std::make_unique<ScopedSeam<TaskManager::Timings>>(
        &TaskManager::SetTimingsForTesting, timings_);
    // The statics outlive a test, so the previous test's answers are cleared before the policy is
    // installed.
    FakePolicy::Reset();
    policySeam_ =
        std::make_unique<ScopedSeam<TaskPolicyApi>>(&SetTaskPolicyApiForTesting, FakePolicy::Api());
  }
  void TearDown() override {
    // Released first, while the folder, timings and policy are still in place, since singletons
    // may use them as they shut down.
    SingletonManager::GetManager(kSingletonRelease);
    policySeam_.reset();
    timingsSeam_.reset();
    folder_.reset();
  }

  // Changes one timing for the rest of the test.
  void SetTiming(i64 TaskManager::Timings::*field, i64 value) {
    // The whole struct is handed over each time, so timings_ keeps earlier changes when one field
    // is set.
    timings_.*field = value;
    TaskManager::SetTimingsForTesting(timings_);
  }

  std::string OpenSession(const JsonValue& product = ValidProduct()) {
    // Product gets a pointer to a local copy, so the caller's value cannot be changed through it.
    JsonValue copy = product;
    return SessionManager::GetInstance()->AddProduct(Product(&copy), true);
  }

  static JsonValue WithSession(const std::string& id, JsonValue params = JsonValue()) {
    params["session_id"] = id;
    return params;
  }

  std::filesystem::path CentralFolder() const {
    return std::filesystem::path(GetDataDirectory("JSON").Value());
  }
  // The event files below the central folder (its "Urgent" sub-folder included).
  std::vector<std::filesystem::path> EventFiles() const {
    std::vector<std::filesystem::path> files;
    // With the error code a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(CentralFolder(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::wstring name = it->path().filename().wstring();
      // The suffix has 10 characters, and the strict comparison asks for a name before it:
      // "a.json.user" (11) counts, ".json.user" alone does not.
      if (name.size() > 10 && name.compare(name.size() - 10, 10, L".json.user") == 0) {
        files.push_back(it->path());
      }
    }
    // Directory order is unspecified; sorting by path makes it repeatable, though it is not the
    // order of writing.
    std::sort(files.begin(), files.end());
    return files;
  }
  static JsonValue ReadEvent(const std::filesystem::path& path) {
    return ParseJson(ReadTextFile(FilePath(path.wstring())));
  }
  std::vector<JsonValue> EventsOf(const std::string& command) const {
    std::vector<JsonValue> events;
    for (const auto& file : EventFiles()) {
      JsonValue event = ReadEvent(file);
      if (event.GetMember("_command").AsString() == command) events.push_back(event);
    }
    return events;
  }

  // Declared before folder_, so the directory is destroyed after the scope that was built on its
  // path.
  TempDir temp_;
  std::unique_ptr<DataFolderScope> folder_;

 private:
  TaskManager::Timings timings_;
  std::unique_ptr<ScopedSeam<TaskManager::Timings>> timingsSeam_;
  std::unique_ptr<ScopedSeam<TaskPolicyApi>> policySeam_;
};

}  // namespace zel::test
