#include "core/testing/TestingFiles.h"

#include <algorithm>
#include <cctype>

namespace zel {

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      return false;
    }
  }
  // Windows drops trailing dots and blanks, which would make "a." name "a".
  if (name.back() == '.' || name.back() == ' ') return false;
  // A device name stays a device whatever extension follows it.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return false;
  }
  bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 ||
                                       stem.compare(0, 3, "LPT") == 0);
  return !(numbered && stem[3] >= '0' && stem[3] <= '9');
}

}  // namespace zel
