#include "policy/FilterHooks.h"

#include <atomic>

namespace zel {
namespace {

using TestingFlagsSource = JsonValue (*)(const std::string& productKey);

std::atomic<TestingFlagsSource> g_testingFlagsSource{nullptr};

}  // namespace

void SetFilterHooks(const FilterHooks& hooks) { g_testingFlagsSource.store(hooks.getTestingFlags); }

FilterHooks GetFilterHooks() {
  FilterHooks hooks;
  hooks.getTestingFlags = g_testingFlagsSource.load();
  return hooks;
}

}  // namespace zel
