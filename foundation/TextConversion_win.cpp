/*
 * Converts between UTF-8 and UTF-16 with two system calls, one to measure and one to fill a buffer
 * of that size. The output is emptied first, so a failed conversion leaves it empty.
 */
#include "foundation/TextConversion.h"

#include <windows.h>

#include <vector>

namespace zel {

void Utf16ToUtf8(const std::wstring& in, std::string& out) {
  out.clear();
  // Length -1: the text up to its first NUL, terminator included.
  int size = WideCharToMultiByte(CP_UTF8, 0, in.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::vector<char> buffer(static_cast<size_t>(size));
  if (WideCharToMultiByte(CP_UTF8, 0, in.c_str(), -1, buffer.data(), size, nullptr, nullptr) <= 0)
    return;
  // The measured size counts the terminator, and assigning from the pointer stops there: "ab"
  // measures 3 and yields 2 characters.
  out.assign(buffer.data());
}

void Utf8ToUtf16(const std::string& in, std::wstring& out) {
  out.clear();
  int size = MultiByteToWideChar(CP_UTF8, 0, in.c_str(), -1, nullptr, 0);
  if (size <= 0) return;
  std::vector<wchar_t> buffer(static_cast<size_t>(size));
  if (MultiByteToWideChar(CP_UTF8, 0, in.c_str(), -1, buffer.data(), size) <= 0) return;
  out.assign(buffer.data());
}

std::wstring Utf8ToWString(const std::string& in) {
  std::wstring out;
  Utf8ToUtf16(in, out);
  return out;
}

std::string WStringToUtf8(const std::wstring& in) {
  std::string out;
  Utf16ToUtf8(in, out);
  return out;
}

}  // namespace zel
