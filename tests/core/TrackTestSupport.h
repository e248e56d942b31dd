#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "foundation/TimerManager.h"
#include "tests/core/RoadTestSupport.h"

namespace zel::test {

// The fixture of the track module's tests: the road's own data folder and fast timings, timer
// ticks only from the test (no timer thread, as the library's start-up arranges it), and a
// task manager that records the tasks it runs instead of running them.
class TrackTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    TimerManager::GetInstance()->SetTimer(TimerManager::kManualTrigger, 0, CallbackHolder());
    tasks_ = RecordingTaskManager::Install();
    ASSERT_NE(nullptr, tasks_);
  }

  // The parameters of the tasks of a command run so far, once the queue is drained.
  std::vector<JsonValue> ParamsOf(TaskCommand command) {
    tasks_->WrapUp(false, 0);
    std::vector<JsonValue> found;
    for (const ProcessedTask& task : tasks_->Processed()) {
      if (task.command == command) found.push_back(task.params);
    }
    return found;
  }

  RecordingTaskManager* tasks_ = nullptr;
};

}  // namespace zel::test
