#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"
#include "policy/UserConsentHooks.h"
#include "tests/support/ScopedSeam.h"

namespace zel::test {

struct RecordedTask {
  u32 command = 0;
  JsonValue params;
  u32 flags = 0;
};

// Stands in for the task queue and the testing mode while it lives: every task the consent
// state queues is recorded, and onTask (when set) runs inside the queueing call, on the
// caller's thread, as a task that runs at once would. One at a time per process.
class ConsentTaskRecorder {
 public:
  ConsentTaskRecorder() : seam_(&SetUserConsentHooks, &kHooks) { Current() = this; }
  ~ConsentTaskRecorder() { Current() = nullptr; }
  ConsentTaskRecorder(const ConsentTaskRecorder&) = delete;
  ConsentTaskRecorder& operator=(const ConsentTaskRecorder&) = delete;

  std::vector<RecordedTask> Tasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_;
  }
  size_t Count() { return Tasks().size(); }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
  }

  std::function<void(const RecordedTask&)> onTask;
  std::atomic<i32> result{0};
  std::atomic<bool> blockingMode{false};
  std::atomic<bool> quitting{false};

 private:
  static ConsentTaskRecorder*& Current() {
    static ConsentTaskRecorder* current = nullptr;
    return current;
  }
  static i32 AddTask(u32 command, const JsonValue& params, u32 flags) {
    ConsentTaskRecorder* self = Current();
    RecordedTask task{command, params, flags};
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->tasks_.push_back(task);
    }
    if (self->onTask) self->onTask(task);
    return self->result.load();
  }
  static bool IsQuitting() { return Current()->quitting.load(); }
  static bool IsBlockingMode() { return Current()->blockingMode.load(); }

  static constexpr UserConsentHooks kHooks = {&AddTask, &IsQuitting, &IsBlockingMode};

  ScopedSeam<const UserConsentHooks*> seam_;
  std::mutex mutex_;
  std::vector<RecordedTask> tasks_;
};

}  // namespace zel::test
