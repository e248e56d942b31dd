#include "core/testing/TestingCaptureScope.h"

#include "core/testing/TestingManager.h"

namespace zel {

TestingCaptureScope::TestingCaptureScope(JsonValue& input, JsonValue& reply)
    : previous_(TestingManager::GetCaptureTarget()),
      result_(TestingManager::CaptureOutput(input, reply)) {}

TestingCaptureScope::~TestingCaptureScope() {
  // A message dispatched inside another one gives the outer reply back its capture.
  TestingManager::SetCaptureTarget(previous_);
}

}  // namespace zel
