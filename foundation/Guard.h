#pragma once

#include <exception>
#include <utility>

namespace zel {

// How a guard tells what it caught: the guarded place ("Class::Method") and the exception's
// text, or null for an exception that is not a std::exception. Must not throw.
using GuardReport = void (*)(const char* where, const char* what) noexcept;

// The library's report: one ERROR line "<where>: exception caught: <text>", or
// "<where>: unknown exception caught".
void LogGuardedException(const char* where, const char* what) noexcept;

// The same report of the exception being handled, for a catch clause that answers a failure
// value of its own: catch (...) { LogCaughtException("Class::Method"); return false; }.
// Outside a catch clause it reports an unknown exception.
void LogCaughtException(const char* where) noexcept;

// Runs f and catches everything it throws, std::exception and anything else; report is called
// as report(where, text-or-null) and may be any callable (a lambda adding context). True when f
// returned. The one guard of thread procedures, window procedures, callbacks and exports.
template <typename Report, typename F>
bool RunGuardedReporting(const char* where, Report&& report, F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    try {
      report(where, e.what());
    } catch (...) {
      // A report that throws has nobody left to report to.
    }
  } catch (...) {
    try {
      report(where, nullptr);
    } catch (...) {
      // As above.
    }
  }
  return false;
}

// As RunGuardedReporting with the library's log report.
template <typename F>
bool RunGuarded(const char* where, F&& f) noexcept {
  return RunGuardedReporting(where, &LogGuardedException, std::forward<F>(f));
}

// f's result, or fallback when f threw (reported through report).
template <typename T, typename Report, typename F>
T RunGuardedOrReporting(const char* where, T fallback, Report&& report, F&& f) noexcept {
  T result = fallback;
  // The assignment is inside the guard: a throwing copy counts as a throwing f.
  if (!RunGuardedReporting(where, std::forward<Report>(report), [&] { result = f(); })) {
    return fallback;
  }
  return result;
}

// f's result, or fallback when f threw (logged as by RunGuarded).
template <typename T, typename F>
T RunGuardedOr(const char* where, T fallback, F&& f) noexcept {
  return RunGuardedOrReporting(where, std::move(fallback), &LogGuardedException,
                               std::forward<F>(f));
}

}  // namespace zel
