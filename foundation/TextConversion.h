#pragma once

#include <string>

namespace zel {

// UTF-8 <-> UTF-16 through code page 65001. Invalid sequences become U+FFFD and text after
// an embedded NUL is dropped; nothing is assigned to out when the conversion fails.
void Utf16ToUtf8(const std::wstring& in, std::string& out);
void Utf8ToUtf16(const std::string& in, std::wstring& out);
std::wstring Utf8ToWString(const std::string& in);
std::string WStringToUtf8(const std::wstring& in);

}  // namespace zel
