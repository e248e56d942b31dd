#include "foundation/WindowsError.h"

#include <windows.h>

#include <cstdio>

#include "foundation/TextConversion.h"

namespace zel {

u32 LogLastWindowsError(const char* where, const char* api, i32 level) {
  DWORD code = GetLastError();
  LogWindowsError(where, api, code, level);
  SetLastError(code);
  return code;
}

std::string GetWindowsErrorText(u32 code) {
  if (code == 0xFFFFFFFFu) code = GetLastError();
  std::string text;
  // A buffer of our own rather than one the system allocates: the handle owners report their
  // failed closes through this text, so it must not need one of them. System texts are short.
  wchar_t buffer[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                sizeof(buffer) / sizeof(buffer[0]), nullptr);
  if (length > 0) Utf16ToUtf8(std::wstring(buffer, length), text);
  if (text.empty() && code == 126) text = "The specified module could not be found.";
  char head[64];
  std::snprintf(head, sizeof(head), "Error code: %u (0x%x) - ", code, code);
  return head + text;
}

}  // namespace zel
