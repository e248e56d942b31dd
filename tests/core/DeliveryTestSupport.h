#pragma once

// What the tests of event delivery share: the stand-in client service on a channel of the
// test's own, a channel that records what it is handed, and a stopwatch.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/delivery/ZelIPCClientWrapper.h"
#include "tests/core/RunChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/tools/StandInProcess.h"

namespace zel::test {

// Starts the stand-in in dataFolder (its central folder is dataFolder\JSON) and waits until
// its status file names it; lifetimeMs bounds a stand-in that a failed test forgets.
inline std::unique_ptr<StandInService> StartStandIn(const std::wstring& dataFolder,
                                                    nlohmann::json control) {
  if (!control.contains("lifetimeMs")) control["lifetimeMs"] = 60000;
  auto service = std::make_unique<StandInService>(dataFolder, std::move(control));
  EXPECT_TRUE(service->Start());
  EXPECT_TRUE(service->WaitUntilReady());
  return service;
}

// A client channel that keeps the texts given to it: messages the peer sent on its own, and
// what the channel hands back unwritten.
class RecordingClient : public ZelIPCClientWrapper {
 public:
  explicit RecordingClient(std::string name) : ZelIPCClientWrapper(std::move(name)) {
    SetUndeliveredHandler([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      undelivered_.push_back(text);
    });
  }
  ~RecordingClient() override { Release(); }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::string> Undelivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return undelivered_;
  }

 protected:
  void OnNewMessage(std::string& /*reply*/, const std::string& text, i32 /*id*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(text);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> undelivered_;
};

class ElapsedMs {
 public:
  long long operator()() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace zel::test
