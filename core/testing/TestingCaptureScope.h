#pragma once

#include "foundation/JsonValue.h"

namespace zel {

// Around the dispatch of one message: TestingManager::CaptureOutput at the start, and the
// thread's capture target restored when the dispatch ends, so that no later task on the
// thread writes into a reply that is gone.
class TestingCaptureScope {
 public:
  TestingCaptureScope(JsonValue& input, JsonValue& reply);
  ~TestingCaptureScope();
  TestingCaptureScope(const TestingCaptureScope&) = delete;
  TestingCaptureScope& operator=(const TestingCaptureScope&) = delete;

  // CaptureOutput's result: 0 when this message's reply became the capture target.
  int result() const { return result_; }

 private:
  JsonValue* previous_;
  int result_;
};

}  // namespace zel
