#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// Extracts a ZIP archive into a folder, entry by entry, streaming each through one buffer.
// Entries that are absolute or would land outside the destination are refused.
class CUnzipper {
 public:
  struct Progress {
    u32 state = 0;  // kStateWriting while an entry is being written
    u64 bytesWritten = 0;
  };
  static constexpr u32 kStateIdle = 0;
  static constexpr u32 kStateWriting = 2;

  // Called after each written chunk; a non-zero answer ends (and fails) the entry.
  using ProgressCallback = std::function<int(const Progress&)>;

  struct EntryInfo {
    FilePath path;  // backslashes only, no trailing separator
    std::string comment;
    u32 versionMadeBy = 0;
    u32 versionNeeded = 0;
    u32 flags = 0;
    u32 compressionMethod = 0;
    std::time_t modificationTime = 0;  // the stored local date and time
    u64 crc32 = 0;
    u64 compressedSize = 0;
    u64 uncompressedSize = 0;
    u32 internalAttributes = 0;
    u32 externalAttributes = 0;
    bool isDirectory = false;
  };

  // Opens the archive at once (see Open).
  explicit CUnzipper(const std::wstring& archivePath);
  virtual ~CUnzipper();
  CUnzipper(const CUnzipper&) = delete;
  CUnzipper& operator=(const CUnzipper&) = delete;

  // Closes what is open, then opens an existing file (not a folder). On success the default
  // destination becomes the archive's folder.
  bool Open(const std::wstring& archivePath);
  // True when the archive closed cleanly; false when none was open.
  bool Close();

  u64 GetEntryCount();
  bool GotoFirstEntry();
  bool GotoNextEntry();
  // False also for a name longer than 1023 bytes, which would otherwise arrive cut short.
  bool GetCurrentEntryInfo(EntryInfo& info);

  // Writes the current entry below destination (null: the default destination). A folder
  // entry succeeds without creating anything; files create their folders. A failed entry
  // leaves no file of its own behind.
  bool UnzipCurrentEntry(const FilePath* destination);
  // Every entry in archive order, stopping at the first that fails; written files stay.
  bool UnzipAll(const FilePath* destination);

  void SetProgressCallback(ProgressCallback callback);
  const FilePath& GetDefaultDestination() const { return defaultDestination_; }

 private:
  bool UnzipCurrentEntryOrThrow(const FilePath* destination);
  bool GetCurrentEntryInfoOrThrow(EntryInfo& info);

  void* archive_ = nullptr;  // minizip unzFile
  Progress progress_;
  ProgressCallback progressCallback_;
  FilePath defaultDestination_;
};

}  // namespace zel
