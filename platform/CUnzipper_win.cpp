#include "platform/CUnzipper.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <cstdio>
#include <vector>

#include "foundation/Guard.h"
#include "foundation/TimeUtils.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"

namespace zel {
namespace {

constexpr size_t kChunkBytes = 4194304;
constexpr uLong kNameBufferBytes = 1024;
constexpr uLong kCommentBufferBytes = 256;

// The archive is opened by its wide path; read, write, close and error stay minizip's stdio ones.
voidpf ZCALLBACK OpenWide(voidpf, const void* filename, int mode) {
  const wchar_t* fileMode = nullptr;
  // Reading is tested first because minizip's read-only open also sets the EXISTING flag; the next
  // branch would otherwise choose r+b and demand write access to the archive.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
    fileMode = L"rb";
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
    fileMode = L"r+b";
  else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
    fileMode = L"wb";
  if (!filename || !fileMode) return nullptr;
  FILE* file = nullptr;
  if (_wfopen_s(&file, static_cast<const wchar_t*>(filename), fileMode) != 0) return nullptr;
  return file;
}

// Tell64 and Seek64 use the 64-bit calls because long has 32 bits on Windows, which would limit
// offsets to 2 GB.
ZPOS64_T ZCALLBACK Tell64(voidpf, voidpf stream) {
  return static_cast<ZPOS64_T>(_ftelli64(static_cast<FILE*>(stream)));
}

long ZCALLBACK Seek64(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return _fseeki64(static_cast<FILE*>(stream), static_cast<__int64>(offset), origin) == 0 ? 0 : -1;
}

// Relative, with no drive or stream colon, and resolving to a path below the destination.
// An empty destination (an archive opened by a bare name) is the current folder.
bool TargetInside(const FilePath& destination, const FilePath& entryPath, FilePath& target) {
  if (entryPath.IsEmpty() || !IsRelativePath(entryPath)) return false;
  // A colon can name a drive-relative path such as C:file or an alternate stream such as a.txt:s.
  if (entryPath.Value().find(L':') != std::wstring::npos) return false;
  if (destination.IsEmpty()) return TargetInside(GetCurrentDirectoryPath(), entryPath, target);
  target = AppendPath(destination, entryPath);
  // Checked on the joined path, not on the entry's text. Equality is refused as well, since an
  // entry that resolves to the destination itself names the folder and not a file in it.
  return IsPathPrefix(destination, target) && ComparePaths(destination, target) != 0;
}

// The entry's target file: created (or emptied) by the first chunk, or on close for an empty
// entry; removed again when the entry fails.
class EntryFile {
 public:
  explicit EntryFile(const FilePath& path) : path_(path) {}
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;
  ~EntryFile() {
    // The handle goes first, so that the deletion does not meet a file this object still holds
    // open.
    if (kept_) WriteFileData(path_, nullptr, -1, -1, nullptr, &kept_);
    // Without touched_, an entry that fails before its first write would delete a file that was
    // already at this path.
    if (!keep_ && touched_) DeleteFileForced(path_);
  }

  bool Write(const u8* data, size_t size) {
    // Set before the write, so that a file left by a write that fails halfway is removed too.
    touched_ = true;
    return WriteFileData(path_, data, static_cast<i64>(size), -1, nullptr, &kept_);
  }

  // Closes the file, creating an empty one when nothing was written.
  bool Close() {
    touched_ = true;
    return WriteFileData(path_, nullptr, -1, -1, nullptr, &kept_);
  }

  // The entry succeeded: the file stays, with the entry's time.
  void Keep(std::time_t modified) {
    // Call only after a successful Close: from here on the destructor leaves the file alone, and
    // the time is set through the path.
    keep_ = true;
    SetFileModifiedTime(path_, static_cast<i64>(modified));
  }

 private:
  FilePath path_;
  ScopedFileHandle kept_;
  bool touched_ = false;
  bool keep_ = false;
};

}  // namespace

// A failed open is not reported here; archive_ then stays null and the entry methods answer false
// or 0.
CUnzipper::CUnzipper(const std::wstring& archivePath) : progressCallback_([](const Progress&) { return 0; }) {
  Open(archivePath);
}

CUnzipper::~CUnzipper() { Close(); }

bool CUnzipper::Open(const std::wstring& archivePath) {
  // The old archive is closed even when the new path turns out to be unusable; defaultDestination_
  // changes only on success.
  Close();
  const FilePath archive(archivePath);
  if (archive.IsEmpty() || !PathExists(archive) || IsDirectory(archive)) return false;
  zlib_filefunc64_def functions;
  // Fills in the whole table with the stdio defaults, so the three replacements must come after
  // it.
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = OpenWide;
  functions.ztell64_file = Tell64;
  functions.zseek64_file = Seek64;
  // minizip passes this pointer on to zopen64_file untouched, which is why OpenWide may cast it
  // back to wide characters.
  archive_ = unzOpen2_64(archivePath.c_str(), &functions);
  if (!archive_) return false;
  defaultDestination_ = GetParentPath(archive);
  return true;
}

bool CUnzipper::Close() {
  if (!archive_) return false;
  unzCloseCurrentFile(archive_);
  bool closed = unzClose(archive_) == UNZ_OK;
  archive_ = nullptr;
  return closed;
}

u64 CUnzipper::GetEntryCount() {
  if (!archive_) return 0;
  unz_global_info64 info;
  if (unzGetGlobalInfo64(archive_, &info) != UNZ_OK) return 0;
  return static_cast<u64>(info.number_entry);
}

bool CUnzipper::GotoFirstEntry() { return archive_ && unzGoToFirstFile(archive_) == UNZ_OK; }

bool CUnzipper::GotoNextEntry() { return archive_ && unzGoToNextFile(archive_) == UNZ_OK; }

bool CUnzipper::GetCurrentEntryInfo(EntryInfo& info) {
  try {
    return GetCurrentEntryInfoOrThrow(info);
  } catch (...) {
    LogCaughtException("CUnzipper::GetCurrentEntryInfo");
    return false;
  }
}

bool CUnzipper::GetCurrentEntryInfoOrThrow(EntryInfo& info) {
  if (!archive_) return false;
  unz_file_info64 raw;
  char name[kNameBufferBytes] = {};
  char comment[kCommentBufferBytes] = {};
  if (unzGetCurrentFileInfo64(archive_, &raw, name, kNameBufferBytes, nullptr, 0, comment, kCommentBufferBytes) !=
      UNZ_OK)
    return false;
  // minizip fills a too small buffer without a terminator; such a name is not this entry's.
  if (raw.size_filename >= kNameBufferBytes) return false;
  // Built from the stored length, which the check above has shown to fit the buffer.
  std::string text(name, raw.size_filename);
  for (char& c : text)
    if (c == '/') c = '\\';
  // Must be read before the separators are stripped: "docs/" becomes "docs\", is marked a
  // directory and ends as "docs".
  info.isDirectory = !text.empty() && text.back() == '\\';
  while (!text.empty() && text.back() == '\\') text.pop_back();
  info.path = FilePath(text);
  // A long comment is cut, not refused: one of 300 bytes keeps its first 255.
  info.comment.assign(comment, raw.size_file_comment < kCommentBufferBytes ? raw.size_file_comment
                                                                           : kCommentBufferBytes - 1);
  info.versionMadeBy = static_cast<u32>(raw.version);
  info.versionNeeded = static_cast<u32>(raw.version_needed);
  info.flags = static_cast<u32>(raw.flag);
  info.compressionMethod = static_cast<u32>(raw.compression_method);
  std::tm stored = {};
  stored.tm_sec = static_cast<int>(raw.tmu_date.tm_sec);
  stored.tm_min = static_cast<int>(raw.tmu_date.tm_min);
  stored.tm_hour = static_cast<int>(raw.tmu_date.tm_hour);
  stored.tm_mday = static_cast<int>(raw.tmu_date.tm_mday);
  stored.tm_mon = static_cast<int>(raw.tmu_date.tm_mon);
  // minizip gives the full year while tm counts from 1900, so 2024 becomes 124. The month already
  // counts from 0 in both.
  stored.tm_year = static_cast<int>(raw.tmu_date.tm_year) - 1900;
  info.modificationTime = static_cast<std::time_t>(MakeTime(&stored));
  info.crc32 = static_cast<u64>(raw.crc);
  info.compressedSize = static_cast<u64>(raw.compressed_size);
  info.uncompressedSize = static_cast<u64>(raw.uncompressed_size);
  info.internalAttributes = static_cast<u32>(raw.internal_fa);
  info.externalAttributes = static_cast<u32>(raw.external_fa);
  return true;
}

bool CUnzipper::UnzipCurrentEntry(const FilePath* destination) {
  try {
    return UnzipCurrentEntryOrThrow(destination);
  } catch (...) {
    LogCaughtException("CUnzipper::UnzipCurrentEntry");
    // Out of memory for the chunk buffer or a path: the entry fails, its file is gone.
    if (archive_) unzCloseCurrentFile(archive_);
    progress_.state = kStateIdle;
    return false;
  }
}

bool CUnzipper::UnzipCurrentEntryOrThrow(const FilePath* destination) {
  if (!archive_) return false;
  const FilePath& folder = destination ? *destination : defaultDestination_;
  EntryInfo info;
  if (!GetCurrentEntryInfo(info)) return false;
  if (info.isDirectory) return true;
  FilePath target;
  // Refused before the entry is opened, so nothing needs closing and no file is touched.
  if (!TargetInside(folder, info.path, target)) return false;
  if (unzOpenCurrentFile(archive_) != UNZ_OK) return false;

  // Declared outside the loop so that every way out, an exception included, runs its destructor.
  // If the buffer's allocation throws, nothing has been touched and an existing file survives.
  EntryFile file(target);
  std::vector<u8> buffer(kChunkBytes);
  progress_ = Progress{kStateWriting, 0};
  bool ok = true;
  for (;;) {
    // Gives the bytes read, 0 at the end or a negative error. An entry of 10485760 bytes takes two
    // full chunks and one of 2097152, then a read of 0.
    int read = unzReadCurrentFile(archive_, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (read == 0) break;
    if (read < 0 || !file.Write(buffer.data(), static_cast<size_t>(read))) {
      ok = false;
      break;
    }
    progress_.bytesWritten += static_cast<u64>(read);
    // The callback runs after the chunk is written, so a non-zero answer to the last chunk still
    // fails the entry and removes its file.
    if (progressCallback_ && progressCallback_(progress_) != 0) {
      ok = false;
      break;
    }
  }
  // Runs after a failure too. For an empty entry the loop wrote nothing, and this call creates the
  // file.
  if (!file.Close()) ok = false;
  // minizip checks the CRC only here, once the whole entry was read.
  if (unzCloseCurrentFile(archive_) != UNZ_OK) ok = false;
  progress_.state = kStateIdle;
  // Reached with ok only after the CRC check; otherwise the destructor deletes what was written.
  if (ok) file.Keep(info.modificationTime);
  return ok;
}

bool CUnzipper::UnzipAll(const FilePath* destination) {
  if (!archive_) return false;
  u64 count = GetEntryCount();
  // An archive without entries counts as a failure.
  if (count == 0 || !GotoFirstEntry()) return false;
  for (u64 i = 0; i < count; ++i) {
    // GotoFirstEntry already stands on entry 0, so three entries need only two moves.
    if (i > 0 && !GotoNextEntry()) return false;
    if (!UnzipCurrentEntry(destination)) return false;
  }
  return true;
}

void CUnzipper::SetProgressCallback(ProgressCallback callback) {
  // An empty callback is replaced by one that always continues.
  progressCallback_ = callback ? std::move(callback) : ProgressCallback([](const Progress&) { return 0; });
}

}  // namespace zel
