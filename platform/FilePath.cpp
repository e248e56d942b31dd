#include "platform/FilePath.h"

#include <vector>

#include "foundation/TextConversion.h"

// The path algebra is lexical and has no length limit; the platform calls live in
// FilePath_win.cpp.

namespace zel {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsUncName(const std::wstring& text) {
  return text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
}

bool HasDriveLetter(const std::wstring& text) { return text.size() >= 2 && text[1] == L':'; }

// Resolves "." and ".." components without touching the file system. The root (\\server\share,
// C:\, C: or \) is never climbed over; ".." with nothing left to remove is dropped; empty
// components (doubled separators) are dropped. Trailing separators are not kept.
std::wstring CanonicalizeText(const std::wstring& text) {
  if (text.empty()) return text;
  std::wstring root;
  size_t pos = 0;
  if (IsUncName(text)) {
    // \\server and, when present, \share belong to the root.
    size_t serverEnd = text.find(L'\\', 2);
    if (serverEnd == std::wstring::npos) return text;
    size_t shareEnd = text.find(L'\\', serverEnd + 1);
    if (shareEnd == std::wstring::npos) shareEnd = text.size();
    if (shareEnd == serverEnd + 1) shareEnd = serverEnd;
    root = text.substr(0, shareEnd);
    pos = shareEnd + 1;
  } else if (HasDriveLetter(text)) {
    pos = 2;
    if (pos < text.size() && text[pos] == L'\\') ++pos;
    root = text.substr(0, pos);
  } else if (text[0] == L'\\') {
    pos = 1;
    root = L"\\";
  }

  std::vector<std::wstring> parts;
  while (pos <= text.size()) {
    size_t end = text.find(L'\\', pos);
    if (end == std::wstring::npos) end = text.size();
    std::wstring part = text.substr(pos, end - pos);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(std::move(part));
    }
    pos = end + 1;
  }

  std::wstring result = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool needSeparator =
        i > 0 || (!result.empty() && result.back() != L'\\' && result.back() != L':');
    if (needSeparator) result += L'\\';
    result += parts[i];
  }
  // A relative path that climbs back to its start is the current folder, never "".
  if (result.empty()) result = L".";
  return result;
}

// Joins as the shell's path append does: one backslash between the parts, a full second part
// replaces the first, then lexical canonicalization.
std::wstring JoinAndCanonicalize(const std::wstring& base, const std::wstring& relative) {
  if (IsUncName(relative) || HasDriveLetter(relative)) return CanonicalizeText(relative);
  size_t skip = 0;
  while (skip < relative.size() && relative[skip] == L'\\') ++skip;
  std::wstring joined = base;
  if (!joined.empty() && joined.back() != L'\\') joined += L'\\';
  joined.append(relative, skip, std::wstring::npos);
  return CanonicalizeText(joined);
}

size_t FileNameStart(const std::wstring& text) {
  // A separator or colon starts a name only when a name follows it, so a trailing separator
  // stays with the last component and C:\ is its own name, as with the shell's function.
  size_t start = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    wchar_t c = text[i];
    if ((IsSeparator(c) || c == L':') && !IsSeparator(text[i + 1])) start = i + 1;
  }
  return start;
}

size_t ExtensionStart(const std::wstring& text) {
  size_t nameStart = FileNameStart(text);
  size_t dot = text.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) return text.size();
  // A dot in a trailing separator position cannot start an extension.
  for (size_t i = dot + 1; i < text.size(); ++i) {
    if (IsSeparator(text[i])) return text.size();
  }
  return dot;
}

}  // namespace

FilePath::FilePath(const std::string& path) { Utf8ToUtf16(path, path_); }

FilePath::FilePath(const char* path) {
  if (path) Utf8ToUtf16(path, path_);
}

std::string FilePath::ToUtf8() const {
  std::string out;
  Utf16ToUtf8(path_, out);
  return out;
}

FilePath FilePath::GetStem() const { return ReplaceExtension(GetFileName(*this), nullptr); }

bool FilePath::operator==(const FilePath& other) const { return ComparePaths(*this, other) == 0; }

void StripTrailingSeparators(std::wstring& text) {
  while (text.size() > 2 && IsSeparator(text.back())) text.pop_back();
}

FilePath AppendPath(const FilePath& base, const FilePath& relative) {
  std::wstring result = base.Value();
  const std::wstring& rel = relative.Value();
  StripTrailingSeparators(result);
  if (!result.empty() && result[0] == L'.') {
    // Kept as text so a relative base keeps its leading "." and ".." components.
    if (!rel.empty() && rel[0] != L'\\' && result.back() != L'\\') result += L'\\';
    result += rel;
  } else if (!rel.empty()) {
    result = JoinAndCanonicalize(result, rel);
  }
  StripTrailingSeparators(result);
  return FilePath(std::move(result));
}

FilePath GetParentPath(const FilePath& path) {
  const std::wstring& text = path.Value();
  size_t last = text.find_last_of(L"\\");
  if (last == std::wstring::npos) {
    // C: and C:name keep their drive; a bare name has no parent.
    if (HasDriveLetter(text)) return FilePath(text.substr(0, 2));
    return FilePath();
  }
  // Drive root C:\ and the root \ stay as they are.
  if ((last == 2 && HasDriveLetter(text)) || last == 0) {
    if (last + 1 == text.size()) return path;
    return FilePath(text.substr(0, last + 1));
  }
  // \\server and \\server\share: nothing above the server name.
  if (IsUncName(text) && last == 1) return path;
  return FilePath(text.substr(0, last));
}

FilePath GetFileName(const FilePath& path) {
  return FilePath(path.Value().substr(FileNameStart(path.Value())));
}

std::wstring GetExtension(const FilePath& path) {
  return path.Value().substr(ExtensionStart(path.Value()));
}

FilePath ReplaceExtension(const FilePath& path, const wchar_t* extension) {
  std::wstring result = path.Value().substr(0, ExtensionStart(path.Value()));
  if (extension) {
    if (*extension == L'.') ++extension;
    if (*extension) {
      result += L'.';
      result += extension;
    }
  }
  return FilePath(std::move(result));
}

bool IsRelativePath(const FilePath& path) {
  const std::wstring& text = path.Value();
  if (!text.empty() && text[0] == L'\\') return false;
  return !HasDriveLetter(text);
}

FilePath CanonicalizePath(const FilePath& path) {
  if (path.IsEmpty()) return path;
  FilePath result = AppendPath(FilePath(CanonicalizeText(path.Value())), FilePath());
  ToUniversalPath(result);
  return result;
}

FilePath NormalizePath(const FilePath& path) {
  if (IsRelativePath(path)) return CanonicalizePath(AppendPath(GetCurrentDirectoryPath(), path));
  return CanonicalizePath(path);
}

FilePath GetPathRoot(const FilePath& path) {
  std::wstring text = CanonicalizePath(path).Value();
  size_t pos = 0;
  while (pos < text.size() && text[pos] == L'\\') ++pos;
  while (pos < text.size() && text[pos] != L'\\') ++pos;
  return FilePath(text.substr(0, pos));
}

FilePath MakeUniqueFilePath(const FilePath& folder, const wchar_t* base, const wchar_t* extension) {
  FilePath first = AppendPath(folder, FilePath(base));
  FilePath candidate = ReplaceExtension(first, extension);
  if (!PathExists(candidate)) return candidate;
  // The number goes before the new extension: numbering a name that still carries an
  // extension and then replacing it would drop the number and try one name forever.
  std::wstring stem = ReplaceExtension(first, nullptr).Value();
  std::wstring suffix = ReplaceExtension(FilePath(L"x"), extension).Value().substr(1);
  for (u64 n = 1;; ++n) {
    candidate = FilePath(stem + std::to_wstring(n) + suffix);
    if (!PathExists(candidate)) return candidate;
  }
}

}  // namespace zel
