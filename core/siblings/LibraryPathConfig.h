#pragma once

#include <string>
#include <vector>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// Where sibling libraries lie, as "slp.json" in the configuration folder says: its
// "ProductLibraryPath" maps host folders to a library folder ("ZEL", absolute or relative to
// each searched folder). One per process; read lazily, again after the folder changes.
class LibraryPathConfig {
 public:
  static constexpr const char* kFileName = "slp.json";

  static LibraryPathConfig& Instance();

  // A different folder drops the parsed file, so that the next read takes the new one.
  void SetConfigDirectory(const FilePath& folder);
  // The configured library folder and the "slp.json" key it came from; the file is read first
  // when nothing is parsed. Empty when no file, no usable file or no matching key.
  FilePath GetLibraryPath();
  FilePath GetLibraryPathKey();
  // Both from one read, so that a concurrent folder change cannot pair them wrongly.
  void GetLibraryPathAndKey(FilePath& path, FilePath& key);

  // The two steps of a read; the caller holds the lock (the getters above do).
  // False when the folder is empty or holds no trusted "slp.json"; else whether the file
  // parsed and has "ProductLibraryPath". A parsed file stays parsed until the folder changes.
  bool LoadSlpFile();
  bool LoadLibraryPathConfig(const FilePath& hostFolder);

  // Whether only the system, the administrators or the installer service could have written
  // the file: owned by one of them and no other account granted a right that changes it.
  static bool IsWritableOnlyByAdministrators(const FilePath& path);
  // The same decision on a self-relative security descriptor (owner and access list).
  static bool IsDescriptorWritableOnlyByAdministrators(const std::vector<u8>& descriptor);

  // The file's owner and access list as the platform gives them (GetNamedSecurityInfoW), as a
  // self-relative security descriptor; false, logged, when they cannot be read.
  static bool ReadFileSecurity(const FilePath& path, std::vector<u8>& descriptor);

 private:
  LibraryPathConfig() = default;
  void ReadIfNeeded();

  JsonValue config_;        // the parsed file; null until parsed
  FilePath libraryPath_;    // "ZEL" of the matching key
  FilePath libraryPathKey_;
  FilePath configFolder_;
  RecursiveMutex lock_;
};

// The security read behind IsWritableOnlyByAdministrators; a null entry is ReadFileSecurity. A
// test platform keeps neither owners nor access lists as Windows does.
struct FileSecurityApi {
  bool (*readFileSecurity)(const FilePath& path, std::vector<u8>& descriptor) = nullptr;
};
// Returns the table installed before.
FileSecurityApi SetFileSecurityApiForTesting(FileSecurityApi api);

// The process's library-path configuration.
void SetConfigDirectory(const FilePath& folder);
FilePath GetLibraryPath();
FilePath GetLibraryPathKey();

}  // namespace zel
