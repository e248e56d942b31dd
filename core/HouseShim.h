/*
 * Turns exceptions into a logged error and a false or fallback result, so that callers need no
 * handlers of their own. RunGuardedOr builds on RunGuarded, which reports through ZEL_LOG. The
 * macro asks for the logger in get-only mode and writes nothing when it gets none.
 */
#pragma once
// Temporary: the log macro and guard until the house conventions are merged.

#include <exception>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/Singleton.h"

// The level is evaluated once, the other arguments only when that level is enabled, so no argument
// may have a side effect the caller relies on.
#define ZEL_LOG(level, ...)                                                                   \
  do {                                                                                        \
    const ::zel::i32 zelLogLevel_ = (level);                                                  \
    if (::zel::Logger* zelLogger_ = ::zel::Logger::GetInstance(::zel::kSingletonGetOnly)) {   \
      if (zelLogger_->IsEnabled(zelLogLevel_)) zelLogger_->Log(zelLogLevel_, __VA_ARGS__);    \
    }                                                                                         \
  } while (0)

namespace zel {

template <typename F>
bool RunGuarded(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    ZEL_LOG(kLogError, "%s: exception caught: %s", where, e.what());
  } catch (...) {
    ZEL_LOG(kLogError, "%s: unknown exception caught", where);
  }
  return false;
}

template <typename T, typename F>
T RunGuardedOr(const char* where, T fallback, F&& f) noexcept {
  T result = fallback;
  if (!RunGuarded(where, [&] { result = f(); })) return fallback;
  return result;
}

}  // namespace zel
