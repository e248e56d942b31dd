/*
 * Logs a caught exception as one error line and swallows whatever logging throws, since an
 * exception leaving a noexcept function ends the process.
 */
#include "foundation/Guard.h"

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
  }
}

}  // namespace zel
