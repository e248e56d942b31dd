#pragma once

#include <string>

#include "foundation/JsonValue.h"

namespace zel {

// Collects, for one covered task of TaskManager::AddTask, the data that the client service
// returns while the caller waits. Lives on the caller's stack for the whole call.
class TestingOutputScope {
 public:
  TestingOutputScope() = default;  // inactive: no callback runs for the task
  explicit TestingOutputScope(const std::string& productKey);
  ~TestingOutputScope();
  TestingOutputScope(const TestingOutputScope&) = delete;
  TestingOutputScope& operator=(const TestingOutputScope&) = delete;

  bool IsActive() const { return active_; }
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  JsonValue output_;
  bool active_ = false;
};

}  // namespace zel
