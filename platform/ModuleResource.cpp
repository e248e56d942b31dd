/*
 * Parses the text form of a resource, first into type and name, then each into an integer id or a
 * name.
 */
#include "platform/ModuleResource.h"

#include "foundation/TextConversion.h"
#include "foundation/TextUtils.h"

namespace zel {

void SplitResourceSpec(const std::string& resource, std::wstring& type, std::wstring& name) {
  std::vector<std::string> pieces;
  Split(pieces, resource, ",");
  type = pieces.size() > 0 ? Utf8ToWString(pieces[0]) : std::wstring();
  name = pieces.size() > 1 ? Utf8ToWString(pieces[1]) : std::wstring();
}

ResourceId ToResourceId(const std::wstring& text) {
  ResourceId result;
  result.name = text;
  if (text.empty()) return result;
  u32 value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return result;
    // Masking at each digit keeps the value from overflowing however long the text is, and still
    // yields the low 16 bits: "65537" becomes 1.
    value = (value * 10 + static_cast<u32>(c - L'0')) & 0xFFFFu;
  }
  result.isInteger = true;
  result.id = static_cast<u16>(value);
  result.name.clear();
  return result;
}

}  // namespace zel
