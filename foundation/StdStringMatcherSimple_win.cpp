/*
 * Forwards to lstrcmpiW, which reads each text up to its first null.
 */
#include <windows.h>

#include "foundation/StdStringMatcherSimple.h"

namespace zel {

i32 CompareTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return lstrcmpiW(a.c_str(), b.c_str());
}

}  // namespace zel
