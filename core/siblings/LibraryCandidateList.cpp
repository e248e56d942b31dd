#include "core/siblings/LibraryCandidateList.h"

#include <tuple>

#include "platform/FileIo.h"

namespace zel {

bool LibraryCandidate::operator<(const LibraryCandidate& other) const {
  return std::tie(version, priority, path.Value()) <
         std::tie(other.version, other.priority, other.path.Value());
}

LibraryCandidateList::LibraryCandidateList(bool useLibraryPath, const FilePath& libraryPath,
                                           const FilePath& fileName)
    : useLibraryPath_(useLibraryPath), libraryPath_(libraryPath), fileName_(fileName) {}

namespace {

// A folder carrying the library's name is no copy of it.
bool IsFile(const FilePath& path) { return PathExists(path) && !IsDirectory(path); }

}  // namespace

bool LibraryCandidateList::AddCandidate(const FilePath& folder, u32 priority) {
  if (folder.IsEmpty()) return false;
  FilePath path;
  if (useLibraryPath_) path = AppendPath(AppendPath(folder, libraryPath_), fileName_);
  if (path.IsEmpty() || !IsFile(path)) path = AppendPath(folder, fileName_);
  if (!IsFile(path)) return false;
  for (const LibraryCandidate& known : candidates_) {
    if (known.path == path) return false;
  }
  LibraryCandidate candidate;
  candidate.version = GetFileVersion(path);
  candidate.priority = priority;
  candidate.path = std::move(path);
  candidates_.insert(std::move(candidate));
  return true;
}

}  // namespace zel
