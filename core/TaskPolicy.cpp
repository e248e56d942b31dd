#include "core/TaskPolicy.h"

#include <atomic>

namespace zel {

namespace {

// The consent state the task road sees: opted in until consent is wired in.
i32 DefaultConsentState() { return 0; }

// No white lists are ever ready: events go on unfiltered.
bool DefaultFilterIsReady(const JsonValue& /*event*/) { return false; }

i32 DefaultFilter(const JsonValue& event, JsonValue& out, u32 /*flags*/) {
  out = event;
  return 0;
}

bool DefaultFilterRemoveProduct(const std::string& /*productKey*/) { return false; }

i32 DefaultFilterIsCollectionEnabled(const JsonValue& /*request*/) { return 0; }

i32 DefaultFilterUpdateEntitlement(const JsonValue& /*params*/) { return 0; }

void DefaultFilterUpdateCounters(JsonValue& /*event*/) {}

const TaskPolicy kDefaultPolicy = {
    &DefaultConsentState,           &DefaultFilterIsReady,
    &DefaultFilter,                 &DefaultFilterRemoveProduct,
    &DefaultFilterIsCollectionEnabled, &DefaultFilterUpdateEntitlement,
    &DefaultFilterUpdateCounters,
};

std::atomic<const TaskPolicy*> g_testPolicy{nullptr};

}  // namespace

const TaskPolicy& DefaultTaskPolicy() { return kDefaultPolicy; }

const TaskPolicy& GetTaskPolicy() {
  const TaskPolicy* policy = g_testPolicy.load(std::memory_order_acquire);
  return policy ? *policy : kDefaultPolicy;
}

const TaskPolicy* SetTaskPolicyForTesting(const TaskPolicy* policy) {
  return g_testPolicy.exchange(policy, std::memory_order_acq_rel);
}

}  // namespace zel
