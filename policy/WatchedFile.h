#pragma once

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// A file that is re-read only when its last-write time changes. No lock: its owner guards it.
class WatchedFile {
 public:
  WatchedFile() = default;

  // Replaces the path and forgets the time seen, so the next HasChanged reports a file that
  // exists.
  void SetPath(const FilePath& path);
  const FilePath& GetPath() const { return path_; }

  // Reads the file's last-write time (0 when it cannot be opened, also for an empty path),
  // records it and reports whether it differs from the one recorded before.
  bool HasChanged();

  // Unix seconds; 0 before the file was seen.
  u64 GetSeenTime() const { return seen_; }

 private:
  FilePath path_;
  u64 seen_ = 0;
};

}  // namespace zel
