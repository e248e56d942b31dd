#pragma once

#include <string>

#include "foundation/Log.h"
#include "foundation/Types.h"

namespace zel {

// The one report of a failed Windows call, made right after the call:
//   "<where>: <api> failed Error code: <code> (0x<hex>) - <system text>"
// where is the caller's "Class::Method". The text is built only when the level is enabled.
void LogWindowsError(const char* where, const char* api, u32 code, i32 level = kLogError);

// Reads GetLastError, reports it as above and returns it. The thread's last error is left as it
// was, so a caller may still pass it on.
u32 LogLastWindowsError(const char* where, const char* api, i32 level = kLogError);

// "Error code: %u (0x%x) - " + the system's text; 0xFFFFFFFF stands for GetLastError().
std::string GetWindowsErrorText(u32 code);

// The report line itself, for log sinks other than the logger (the IPC library's hook).
std::string FormatWindowsError(const char* where, const char* api, u32 code);

}  // namespace zel
