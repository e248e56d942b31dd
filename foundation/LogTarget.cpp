/*
 * Adds a target to the logger and takes it off again, creating a missing logger only on the way
 * in.
 */
#include "foundation/LogTarget.h"

#include "foundation/Logger.h"

namespace zel {

namespace {
constexpr const char* kDefaultTargetName = "ZelSDK";
}

LogTarget::~LogTarget() { Unregister(); }

void LogTarget::Register() {
  Logger::GetInstance(kSingletonGetOrCreate)->SetTarget(kDefaultTargetName, this, false);
}

void LogTarget::Unregister() {
  if (Logger* logger = Logger::GetInstance(kSingletonGetOnly)) logger->UnregisterTarget(this);
}

}  // namespace zel
