#pragma once

#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// A file handle borrowed from its owner (a ScopedFileHandle). A handle kept open between
// WriteFileData calls lives in an owner of the caller's.
using FileHandle = HANDLE;

// mode null or "": read. A mode containing "w" (any case) creates or empties the file for
// writing, shared for reading and deletion only; else the file is opened for reading with
// full sharing. An empty owner on failure; folders cannot be opened.
ScopedFileHandle OpenFileHandle(const FilePath& path, const char* mode);
// Closes the file now; false when none was open or the close failed.
bool CloseFileHandle(ScopedFileHandle& file);
// Bytes transferred; 0 for no handle or buffer, a count below 1 (read) or below 0
// (write), or when the first transfer fails.
u64 ReadFileChunk(FileHandle handle, void* buffer, i64 count);
u64 WriteFileChunk(FileHandle handle, const void* buffer, i64 count);
bool FlushFileHandle(FileHandle handle);
// origin 0 begin, 1 current, 2 end. The new position; 0 for null, -1 when the seek fails.
i64 SeekFile(FileHandle handle, i64 offset, int origin);

// The whole file; empty for a folder or a file that cannot be opened.
std::vector<u8> ReadFileBytes(const FilePath& path);
// The file as UTF-8 text, decoded by its byte-order mark (UTF-8, UTF-16LE, UTF-16BE; none:
// UTF-8) and ended at its first NUL. Empty when nothing could be read.
std::string ReadTextFile(const FilePath& path);

// Writes size bytes of data at offset (negative: at the end) into path.
// - suffix null: the target itself is written. Otherwise a temporary (the target's path with
//   suffix appended, ".saving" for "") is written and then replaces the target in one step;
//   whenever the write or the replacement fails the target keeps its old content.
// - kept not null and size >= 0: keep-open call. An open *kept is written on (no seek, no
//   folder created); an empty *kept receives the newly opened file. The file stays open.
// - Every other call closes the file before returning (size < 0 only closes; with no file
//   open it creates or empties the file first) and leaves *kept empty.
// A new file is created anew (emptied) with its parent folders. Success only when every byte
// was written (and, for a call that writes nothing, when the close succeeded).
bool WriteFileData(const FilePath& path, const void* data, i64 size, i64 offset,
                   const wchar_t* suffix, ScopedFileHandle* kept);
// WriteFileData of the text's bytes at offset 0.
bool WriteStringToFile(const FilePath& path, const std::string& text, const wchar_t* suffix,
                       ScopedFileHandle* kept);

// Whether a file can be written at path: into the folder itself, next to an existing file, or
// (for a missing path) into the nearest existing ancestor folder. Leaves no probe behind.
bool CanWrite(const FilePath& path);
// folder\canWrite<pid>.<tid>, or the next free name after it.
FilePath MakeWriteProbePath(const FilePath& folder);

// FILETIME counts (100 ns since 1601-01-01 UTC) and Unix seconds.
i64 FileTimeToUnixSeconds(u64 fileTime);
u64 UnixSecondsToFileTime(i64 seconds);

// Times in Unix seconds. Outputs may be null; they stay untouched when the file cannot be
// opened. Folders are not opened.
bool GetFileTimes(const FilePath& path, i64* creation, i64* lastAccess, i64* lastWrite);
// 0 leaves that time as it is.
bool SetFileTimes(const FilePath& path, i64 creation, i64 lastAccess, i64 lastWrite);
// 0 when the file cannot be opened.
i64 GetFileModifiedTime(const FilePath& path);
bool SetFileModifiedTime(const FilePath& path, i64 lastWrite);

// The calling thread's last platform error (GetLastError), right after a failed call above.
u32 GetLastFileError();
constexpr u32 kFileErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr u32 kFileErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION

// Replaces the probe write of CanWrite (a failed write after the probe was created is hard
// to bring about on a test machine) and returns the one before; null restores
// WriteStringToFile in place.
using WriteProbeWriter = bool (*)(const FilePath& probe, const std::string& content);
WriteProbeWriter SetWriteProbeWriterForTesting(WriteProbeWriter writer);

// The file version: the most significant 32 bits above the least significant; 0 when the
// file has no version resource.
u64 GetFileVersion(const FilePath& path);

}  // namespace zel
