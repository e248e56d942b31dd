/*
 * Holds the hook in a process-wide atomic function pointer, so threads can replace and read it
 * without a lock and get either the old or the new function.
 */
#include "policy/FilterHooks.h"

#include <atomic>

namespace zel {
namespace {

using TestingFlagsSource = JsonValue (*)(const std::string& productKey);

std::atomic<TestingFlagsSource> g_testingFlagsSource{nullptr};

}  // namespace

FilterHooks SetFilterHooks(FilterHooks hooks) {
  FilterHooks previous;
  previous.getTestingFlags = g_testingFlagsSource.exchange(hooks.getTestingFlags);
  return previous;
}

FilterHooks GetFilterHooks() {
  FilterHooks hooks;
  hooks.getTestingFlags = g_testingFlagsSource.load();
  return hooks;
}

}  // namespace zel
