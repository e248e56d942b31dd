#pragma once

#include <set>

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// One copy of a sibling library: where it lies, its file version (major and minor words in the
// upper 32 bits) and the priority of the folder it was found through.
struct LibraryCandidate {
  FilePath path;
  u64 version = 0;
  u32 priority = 0;

  // Version first, then priority, then the path text code unit by code unit.
  bool operator<(const LibraryCandidate& other) const;
};

// The copies of one library file found in the searched folders; the greatest is the best.
class LibraryCandidateList {
 public:
  // useLibraryPath: each folder is tried with libraryPath appended first.
  LibraryCandidateList(bool useLibraryPath, const FilePath& libraryPath, const FilePath& fileName);

  // Adds the copy in folder (folder\libraryPath\file when useLibraryPath and it exists, else
  // folder\file). False when the folder is empty, no copy exists, or the path is already listed
  // (then the first priority given to it stays).
  bool AddCandidate(const FilePath& folder, u32 priority);

  bool IsEmpty() const { return candidates_.empty(); }
  // The greatest candidate; only when not empty.
  const LibraryCandidate& Best() const { return *candidates_.rbegin(); }
  const std::set<LibraryCandidate>& Candidates() const { return candidates_; }

 private:
  std::set<LibraryCandidate> candidates_;
  bool useLibraryPath_;
  FilePath libraryPath_;
  FilePath fileName_;
};

}  // namespace zel
