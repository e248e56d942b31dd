#include <windows.h>

#include <regex>

#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"
#include "foundation/StdStringMatcherSimple.h"
#include "foundation/StdStringMatcherWildCard.h"
#include "foundation/WindowsError.h"
#include "platform/DirectoryWalker.h"

namespace zel {
namespace {

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

}  // namespace

DirectoryWalker::DirectoryWalker(CallbackFn callback, u64 context, const wchar_t* pattern,
                                 int suffixFlag)
    : DirectoryWalker(CallbackHolder::FromFunctionAndContext(callback, context), pattern,
                      suffixFlag) {}

DirectoryWalker::DirectoryWalker(CallbackHolder callback, const wchar_t* pattern, int suffixFlag)
    : callback_(std::move(callback)) {
  StdStringMatcher* include = nullptr;
  if (pattern) {
    try {
      if (suffixFlag == 1) {
        include = new StdStringMatcherSimple(pattern, false, kMatchEndsWith);
      } else {
        include = new StdStringMatcherWildCard(pattern);
      }
    } catch (...) {
      LogCaughtException("DirectoryWalker::DirectoryWalker");
      // A filter that cannot be built must not widen into "everything".
      matchNothing_ = true;
    }
  }
  SetMatchers(include, nullptr);
  ownsMatchers_ = true;
}

DirectoryWalker::~DirectoryWalker() { SetMatchers(nullptr, nullptr); }

// Passing a matcher that is already installed in the same place keeps it alive, since an unchanged
// pointer is not deleted. The destructor passes nulls, which frees whatever is owned.
void DirectoryWalker::SetMatchers(StdStringMatcher* include, StdStringMatcher* exclude) {
  if (ownsMatchers_) {
    if (include_ != include) delete include_;
    if (exclude_ != exclude) delete exclude_;
  }
  include_ = include;
  exclude_ = exclude;
}

bool DirectoryWalker::Matches(const wchar_t* name) const {
  if (matchNothing_) return false;
  std::wstring text(name);
  // Compare answers 0 for a match, so a name must match include and must not match exclude.
  if (include_ && include_->Compare(text) != 0) return false;
  if (exclude_ && exclude_->Compare(text) == 0) return false;
  return true;
}

int DirectoryWalker::Call(const FilePath& path, bool matched, const _WIN32_FIND_DATAW* data) {
  DirectoryEntry entry;
  entry.path = &path;
  entry.matched = matched;
  entry.data = data;
  return callback_.Invoke(&entry);
}

int DirectoryWalker::Walk(const FilePath& root) {
  if (root.IsEmpty()) return 0;
  try {
    return WalkFolder(root);
  } catch (...) {
    LogCaughtException("DirectoryWalker::Walk");
    return 0;
  }
}

int DirectoryWalker::WalkFolder(const FilePath& root) {
  int count = 0;
  WIN32_FIND_DATAW data;
  ScopedFindHandle find(FindFirstFileW(AppendPath(root, FilePath(L"*")).CStr(), &data));
  if (!find) {
    // Not a failure: a file given as the root is its own single entry, and a root that is not
    // there has none.
    if (IsDirectory(root) || !PathExists(root)) return 0;
    WIN32_FIND_DATAW record = {};
    // The attribute record carries the size too, so the walker needs no file operation.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (GetFileAttributesExW(root.CStr(), GetFileExInfoStandard, &attributes)) {
      record.dwFileAttributes = attributes.dwFileAttributes;
      record.ftCreationTime = attributes.ftCreationTime;
      record.ftLastAccessTime = attributes.ftLastAccessTime;
      record.ftLastWriteTime = attributes.ftLastWriteTime;
      record.nFileSizeHigh = attributes.nFileSizeHigh;
      record.nFileSizeLow = attributes.nFileSizeLow;
    } else {
      LogLastWindowsError("DirectoryWalker::WalkFolder", "GetFileAttributesExW");
      record.dwFileAttributes = INVALID_FILE_ATTRIBUTES;
    }
    std::wstring name = GetFileName(root).Value();
    lstrcpynW(record.cFileName, name.c_str(), MAX_PATH);
    bool matched = Matches(record.cFileName);
    if (matched) ++count;
    Call(root, matched, &record);
    return count;
  }
  do {
    if (IsDotEntry(data.cFileName)) continue;
    FilePath path = AppendPath(root, FilePath(data.cFileName));
    bool matched = Matches(data.cFileName);
    if (matched) ++count;
    int answer = Call(path, matched, &data);
    if (answer == kWalkEndFolder) break;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && answer != kWalkSkip) {
      count += WalkFolder(path);
      Call(path, false, nullptr);
    }
  } while (FindNextFileW(find.Get(), &data));
  return count;
}

}  // namespace zel
