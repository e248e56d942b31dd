#include "core/testing/TestingOutputScope.h"

#include "core/testing/TestingManager.h"

namespace zel {

TestingOutputScope::TestingOutputScope(const std::string& productKey)
    : key_(productKey), active_(true) {
  if (TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly)) {
    manager->AttachOutput(key_, &output_);
  }
}

TestingOutputScope::~TestingOutputScope() {
  if (!active_) return;
  // Only the pointers to this scope's array: a later scope of the product keeps its own.
  if (TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly)) {
    manager->DetachOutput(&output_);
  }
}

}  // namespace zel
