/*
 * Builds the report line for a failed Windows call; logging goes through the same formatter.
 */
#include "foundation/WindowsError.h"


namespace zel {

std::string FormatWindowsError(const char* where, const char* api, u32 code) {
  std::string line = where ? where : "";
  line += ": ";
  line += api ? api : "";
  line += " failed ";
  line += GetWindowsErrorText(code);
  return line;
}

void LogWindowsError(const char* where, const char* api, u32 code, i32 level) {
  if (!IsLogEnabled(level)) return;
  try {
    // Passed through "%s" because a percent sign in the system text would otherwise be read as a
    // format.
    ZEL_LOG(level, "%s", FormatWindowsError(where, api, code).c_str());
  } catch (...) {
    // Reporting an error must never add one.
  }
}

}  // namespace zel
