/*
 * Compares write times for inequality, so a file that disappears or turns older also counts as
 * changed.
 */
#include "policy/WatchedFile.h"

#include "platform/FileIo.h"

namespace zel {

void WatchedFile::SetPath(const FilePath& path) {
  path_ = path;
  seen_ = 0;
}

bool WatchedFile::HasChanged() {
  u64 now = path_.IsEmpty() ? 0 : static_cast<u64>(GetFileModifiedTime(path_));
  bool changed = now != seen_;
  seen_ = now;
  return changed;
}

}  // namespace zel
