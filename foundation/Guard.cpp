#include "foundation/Guard.h"

#include <exception>

#include "foundation/Log.h"

namespace zel {

void LogGuardedException(const char* where, const char* what) noexcept {
  if (!where) where = "";
  try {
    if (what) {
      ZEL_LOG(kLogError, "%s: exception caught: %s", where, what);
    } else {
      ZEL_LOG(kLogError, "%s: unknown exception caught", where);
    }
  } catch (...) {
    // The report of an exception must not throw one of its own.
  }
}

void LogCaughtException(const char* where) noexcept {
  try {
    std::exception_ptr caught = std::current_exception();
    if (caught) std::rethrow_exception(caught);
    LogGuardedException(where, nullptr);
  } catch (const std::exception& e) {
    LogGuardedException(where, e.what());
  } catch (...) {
    LogGuardedException(where, nullptr);
  }
}

}  // namespace zel
