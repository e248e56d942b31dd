#pragma once

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// A folder created for one unpacking below the temporary folder and removed with everything
// in it when the object goes. Its name, "zelloc_" with the process and thread ids and a random
// part, cannot be foreseen, and creating it fails when anything stands there already, so no
// file left by an earlier run or put there by someone else can be taken for its content. A
// folder that turns out to be a reparse point is given up at once.
class ScopedUnpackFolder {
 public:
  ScopedUnpackFolder();
  ~ScopedUnpackFolder();
  ScopedUnpackFolder(const ScopedUnpackFolder&) = delete;
  ScopedUnpackFolder& operator=(const ScopedUnpackFolder&) = delete;

  bool IsValid() const { return !path_.IsEmpty(); }
  // Empty when the folder could not be made.
  const FilePath& GetPath() const { return path_; }

  // Reads a path's attributes (GetFileAttributesW); replaceable because reparse points cannot
  // be made on every test platform. Null restores the platform's call; returns the previous.
  using AttributesProbe = u32 (*)(const FilePath& path);
  static AttributesProbe SetAttributesProbeForTesting(AttributesProbe probe);

 private:
  FilePath path_;
};

}  // namespace zel
