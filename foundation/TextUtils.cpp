/*
 * Splits, trims, re-cases, replaces and parses text, leaving the input strings unchanged.
 * NormalizeLocale is built on Split and the case helpers; the two number parsers read through a
 * stream but reject a leading minus themselves.
 */
#include "foundation/TextUtils.h"

namespace zel {

int Split(std::vector<std::string>& out, const std::string& text, const std::string& separators,
          size_t /*start*/, int maxCuts) {
  int appended = 0;
  size_t pos = 0;
  int cutsLeft = maxCuts;
  bool goOn = true;
  while (goOn) {
    size_t sep = text.find_first_of(separators, pos);
    if (sep == std::string::npos) break;
    if (sep > pos) {
      out.push_back(text.substr(pos, sep - pos));
      ++appended;
      // A negative maxCuts never enters here and cuts to the end. With 1, "a,b,c" gives "a" and
      // then "b,c", separators in the rest included. Empty pieces do not use up a cut.
      if (cutsLeft >= 0) {
        --cutsLeft;
        goOn = cutsLeft > 0;
      }
    }
    pos = sep + 1;
  }
  if (pos < text.size()) {
    out.push_back(text.substr(pos));
    ++appended;
  }
  return appended;
}

std::string Trim(const std::string& text) {
  static const char kBlanks[] = {' ', '\t', '\r', '\n'};
  std::string result = text;
  bool changed = true;
  // One pass takes at most one blank of each kind from each end, so mixed runs need further passes
  // until nothing changes.
  while (changed) {
    changed = false;
    for (char c : kBlanks) {
      if (!result.empty() && result.front() == c) {
        result.erase(0, 1);
        changed = true;
      }
      if (!result.empty() && result.back() == c) {
        result.pop_back();
        changed = true;
      }
    }
  }
  return result;
}

std::string ToLower(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::wstring ToLower(const std::wstring& text) {
  std::wstring result = text;
  for (wchar_t& c : result)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return result;
}

std::string ToUpper(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string NormalizeLocale(const std::string& text, std::string& language) {
  std::vector<std::string> pieces;
  Split(pieces, text, "_-", 0, -1);
  if (pieces.empty()) return std::string();
  language = ToLower(pieces[0]);
  std::string result = language;
  // "zh_hans_cn" becomes "zh-HANS-CN": every piece after the first is upper-cased, whatever its
  // length.
  for (size_t i = 1; i < pieces.size(); ++i) result += "-" + ToUpper(pieces[i]);
  return result;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (text.empty() || from.empty()) return text;
  std::string result = text;
  size_t pos = 0;
  while ((pos = result.find(from, pos)) != std::string::npos) {
    result.replace(pos, from.size(), to);
    pos += to.size();
  }
  return result;
}

bool TryParseUInt16(const std::wstring& text, u16& result) {
  std::wistringstream stream(text);
  unsigned long value = 0;
  // Read wider and range-check so "70000" fails instead of wrapping.
  if (!(stream >> value) || value > 0xFFFF) return false;
  if (!text.empty()) {
    size_t first = text.find_first_not_of(L" \t\r\n");
    // Stream extraction accepts a minus and negates the value: with a 32-bit unsigned long,
    // "-4294967295" would arrive as 1 and pass the range check.
    if (first != std::wstring::npos && text[first] == L'-') return false;
  }
  result = static_cast<u16>(value);
  return true;
}

bool TryParseUInt64(const std::string& text, u64& result) {
  std::istringstream stream(text);
  // Cleared before the sign test, so a refused number gives 0 here, whereas TryParseUInt16 leaves
  // result untouched on failure.
  result = 0;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '-') return false;
  u64 value = 0;
  bool ok = static_cast<bool>(stream >> std::hex >> value);
  result = ok ? value : 0;
  return ok;
}

}  // namespace zel
