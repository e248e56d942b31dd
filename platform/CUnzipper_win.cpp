#include "platform/CUnzipper.h"

#include <windows.h>

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <cstdio>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/TimeUtils.h"

namespace zel {
namespace {

constexpr size_t kChunkBytes = 4194304;
constexpr uLong kNameBufferBytes = 1024;
constexpr uLong kCommentBufferBytes = 256;

// The archive is opened by its wide path; read, write, close and error stay minizip's stdio ones.
voidpf ZCALLBACK OpenWide(voidpf, const void* filename, int mode) {
  const wchar_t* fileMode = nullptr;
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

ZPOS64_T ZCALLBACK Tell64(voidpf, voidpf stream) {
  return static_cast<ZPOS64_T>(_ftelli64(static_cast<FILE*>(stream)));
}

long ZCALLBACK Seek64(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return _fseeki64(static_cast<FILE*>(stream), static_cast<__int64>(offset), origin) == 0 ? 0 : -1;
}

bool ExistsAsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Relative, with no drive or stream colon, and resolving to a path below the destination.
// An empty destination (an archive opened by a bare name) is the current folder.
bool TargetInside(const FilePath& destination, const FilePath& entryPath, FilePath& target) {
  if (entryPath.IsEmpty() || !IsRelativePath(entryPath)) return false;
  if (entryPath.Value().find(L':') != std::wstring::npos) return false;
  if (destination.IsEmpty()) return TargetInside(GetCurrentDirectoryPath(), entryPath, target);
  target = AppendPath(destination, entryPath);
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
    if (!keep_ && created_) {
      handle_.Reset();
      DeleteFileW(path_.CStr());
    }
  }

  bool Write(const u8* data, size_t size) {
    if (!handle_ && !Create()) return false;
    DWORD written = 0;
    return WriteFile(handle_.Get(), data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  }

  // Closes the file with its last-write time set to the entry's time; true when all worked.
  bool Finish(std::time_t modified) {
    if (!handle_ && !Create()) return false;
    // Seconds since 1970 -> 100 ns units since 1601.
    ULARGE_INTEGER value;
    value.QuadPart = static_cast<ULONGLONG>(static_cast<i64>(modified) * 10000000LL + 116444736000000000LL);
    FILETIME time = {value.LowPart, value.HighPart};
    bool timed = SetFileTime(handle_.Get(), nullptr, nullptr, &time) != FALSE;
    bool closed = CloseHandle(handle_.Release()) != FALSE;
    return timed && closed;
  }

  void Keep() { keep_ = true; }

 private:
  bool Create() {
    CreateDirectories(GetParentPath(path_));
    handle_.Reset(CreateFileW(path_.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    created_ = handle_.IsValid();
    return created_;
  }

  FilePath path_;
  ScopedFileHandle handle_;
  bool created_ = false;
  bool keep_ = false;
};

}  // namespace

CUnzipper::CUnzipper(const std::wstring& archivePath) : progressCallback_([](const Progress&) { return 0; }) {
  Open(archivePath);
}

CUnzipper::~CUnzipper() { Close(); }

bool CUnzipper::Open(const std::wstring& archivePath) {
  Close();
  if (!ExistsAsFile(archivePath)) return false;
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = OpenWide;
  functions.ztell64_file = Tell64;
  functions.zseek64_file = Seek64;
  archive_ = unzOpen2_64(archivePath.c_str(), &functions);
  if (!archive_) return false;
  defaultDestination_ = GetParentPath(FilePath(archivePath));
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
  std::string text(name, raw.size_filename);
  for (char& c : text)
    if (c == '/') c = '\\';
  info.isDirectory = !text.empty() && text.back() == '\\';
  while (!text.empty() && text.back() == '\\') text.pop_back();
  info.path = FilePath(text);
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
  if (!TargetInside(folder, info.path, target)) return false;
  if (unzOpenCurrentFile(archive_) != UNZ_OK) return false;

  EntryFile file(target);
  std::vector<u8> buffer(kChunkBytes);
  progress_ = Progress{kStateWriting, 0};
  bool ok = true;
  for (;;) {
    int read = unzReadCurrentFile(archive_, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (read == 0) break;
    if (read < 0 || !file.Write(buffer.data(), static_cast<size_t>(read))) {
      ok = false;
      break;
    }
    progress_.bytesWritten += static_cast<u64>(read);
    if (progressCallback_ && progressCallback_(progress_) != 0) {
      ok = false;
      break;
    }
  }
  if (!file.Finish(info.modificationTime)) ok = false;
  // minizip checks the CRC only here, once the whole entry was read.
  if (unzCloseCurrentFile(archive_) != UNZ_OK) ok = false;
  progress_.state = kStateIdle;
  if (ok) file.Keep();
  return ok;
}

bool CUnzipper::UnzipAll(const FilePath* destination) {
  if (!archive_) return false;
  u64 count = GetEntryCount();
  if (count == 0 || !GotoFirstEntry()) return false;
  for (u64 i = 0; i < count; ++i) {
    if (i > 0 && !GotoNextEntry()) return false;
    if (!UnzipCurrentEntry(destination)) return false;
  }
  return true;
}

void CUnzipper::SetProgressCallback(ProgressCallback callback) {
  progressCallback_ = callback ? std::move(callback) : ProgressCallback([](const Progress&) { return 0; });
}

}  // namespace zel
