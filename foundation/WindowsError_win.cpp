/*
 * Saves the thread's last error before logging can change it, then restores it.
 */
#include "foundation/WindowsError.h"

#include <windows.h>

namespace zel {

u32 LogLastWindowsError(const char* where, const char* api, i32 level) {
  DWORD code = GetLastError();
  LogWindowsError(where, api, code, level);
  SetLastError(code);
  return code;
}

}  // namespace zel
