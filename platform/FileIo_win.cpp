#include <windows.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "foundation/WindowsError.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"

namespace zel {
namespace {

// ReadFile and WriteFile move at most a DWORD per call; counts go in steps of this size.
constexpr i64 kMaxTransfer = 1 << 20;
// The 11644473600 seconds from 1601 to 1970, in units of 100 ns.
constexpr u64 kUnixEpochInFileTime = 116444736000000000ULL;
constexpr u64 kFileTimePerSecond = 10000000ULL;

bool WantsWrite(const char* mode) {
  if (!mode) return false;
  for (const char* c = mode; *c; ++c) {
    if (*c == 'w' || *c == 'W') return true;
  }
  return false;
}

bool IsOpen(FileHandle handle) { return FileHandleTraits::IsValid(handle); }

i64 ToUnix(const FILETIME& time) {
  // Joined through ULARGE_INTEGER because a FILETIME is two 32-bit halves and need not be aligned
  // for a 64-bit read.
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return FileTimeToUnixSeconds(value.QuadPart);
}

FILETIME FromUnix(i64 seconds) {
  ULARGE_INTEGER value;
  value.QuadPart = UnixSecondsToFileTime(seconds);
  FILETIME time;
  time.dwLowDateTime = value.LowPart;
  time.dwHighDateTime = value.HighPart;
  return time;
}

// Text of UTF-16 code units starting at bytes[start], up to the first 0 unit.
std::wstring DecodeUtf16(const std::vector<u8>& bytes, size_t start, bool bigEndian) {
  std::wstring text;
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    // The bytes 00 41 give 0x0041 ("A") as big-endian but 0x4100 as little-endian.
    wchar_t unit = bigEndian ? static_cast<wchar_t>((bytes[i] << 8) | bytes[i + 1])
                             : static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool WriteProbeInPlace(const FilePath& probe, const std::string& content) {
  // With no suffix the probe itself is written, and with no kept owner it is closed again before
  // CanWriteBelow deletes it.
  return WriteStringToFile(probe, content, nullptr, nullptr);
}

// Never null, since the setter replaces null by the default; CanWriteBelow can therefore call what
// it loads without a test.
std::atomic<WriteProbeWriter> g_probeWriter{&WriteProbeInPlace};

// The probe of CanWrite. below: path is an ancestor of the path asked about, so it must be a
// folder that the missing levels can be created in.
bool CanWriteBelow(const FilePath& path, bool below) {
  if (path.IsEmpty()) return false;
  if (PathExists(path)) {
    bool folder = IsDirectory(path);
    // A plain file where a folder is needed: nothing can be created below it.
    if (below && !folder) return false;
    // For an existing file the probe goes beside it, so the file's own content is not touched.
    FilePath probe = MakeWriteProbePath(folder ? path : GetParentPath(path));
    // The content is the probe's own name, which is not empty, so the default writer's success
    // means that bytes really reached the file.
    bool written = g_probeWriter.load()(probe, GetFileName(probe).ToUtf8());
    // A probe that was created but not fully written must not stay behind either.
    if (PathExists(probe)) DeleteFileForced(probe);
    return written;
  }
  FilePath parent = GetParentPath(path);
  // At the top of a path there is no further parent; without this stop the recursion would not
  // end.
  if (parent.IsEmpty() || parent.Value() == path.Value()) return false;
  // If just C:\a exists, asking about C:\a\b\c climbs through C:\a\b and puts the probe into C:\a.
  return CanWriteBelow(parent, true);
}

}  // namespace

ScopedFileHandle OpenFileHandle(const FilePath& path, const char* mode) {
  if (path.IsEmpty()) return ScopedFileHandle();
  if (WantsWrite(mode)) {
    ScopedFileHandle file(CreateFileW(path.CStr(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) LogLastWindowsError("OpenFileHandle", "CreateFileW");
    return file;
  }
  ScopedFileHandle file(CreateFileW(path.CStr(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // Readers open to find out whether a file is there: a missing one is an answer.
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      LogLastWindowsError("OpenFileHandle", "CreateFileW");
    }
  }
  return file;
}

bool CloseFileHandle(ScopedFileHandle& file) { return file.Close(); }

u64 ReadFileChunk(FileHandle handle, void* buffer, i64 count) {
  if (!IsOpen(handle) || !buffer || count < 1) return 0;
  u64 total = 0;
  auto* bytes = static_cast<u8*>(buffer);
  while (count > 0) {
    DWORD want = static_cast<DWORD>(std::min(count, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(handle, bytes + total, want, &got, nullptr)) {
      LogLastWindowsError("ReadFileChunk", "ReadFile");
      break;
    }
    if (got == 0) break;  // the end of the file
    total += got;
    count -= got;
  }
  return total;
}

u64 WriteFileChunk(FileHandle handle, const void* buffer, i64 count) {
  if (!IsOpen(handle) || !buffer || count < 0) return 0;
  u64 total = 0;
  const auto* bytes = static_cast<const u8*>(buffer);
  while (count > 0) {
    DWORD want = static_cast<DWORD>(std::min(count, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(handle, bytes + total, want, &put, nullptr)) {
      LogLastWindowsError("WriteFileChunk", "WriteFile");
      break;
    }
    if (put == 0) break;
    total += put;
    count -= put;
  }
  return total;
}

bool FlushFileHandle(FileHandle handle) {
  if (!IsOpen(handle)) return false;
  if (FlushFileBuffers(handle)) return true;
  LogLastWindowsError("FlushFileHandle", "FlushFileBuffers");
  return false;
}

i64 SeekFile(FileHandle handle, i64 offset, int origin) {
  if (!IsOpen(handle)) return 0;
  DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  position.QuadPart = 0;
  if (!SetFilePointerEx(handle, distance, &position, method)) {
    LogLastWindowsError("SeekFile", "SetFilePointerEx");
    return -1;
  }
  return position.QuadPart;
}

std::vector<u8> ReadFileBytes(const FilePath& path) {
  std::vector<u8> bytes;
  try {
    if (path.IsEmpty() || IsDirectory(path)) return bytes;
    i64 size = GetPathSize(path);
    ScopedFileHandle file = OpenFileHandle(path, "rb");
    if (!file) return bytes;
    SeekFile(file.Get(), 0, 0);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      u64 read = ReadFileChunk(file.Get(), bytes.data(), size);
      bytes.resize(static_cast<size_t>(read));
    }
  } catch (...) {
    LogCaughtException("ReadFileBytes");
    // A file too large for memory reads as nothing.
    bytes.clear();
  }
  return bytes;
}

std::string ReadTextFile(const FilePath& path) {
  std::string text;
  try {
    std::vector<u8> bytes = ReadFileBytes(path);
    if (bytes.empty()) return text;
    // Every form below then ends in a terminator.
    bytes.insert(bytes.end(), {0, 0, 0});
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      text.assign(reinterpret_cast<const char*>(bytes.data() + 3));
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      Utf16ToUtf8(DecodeUtf16(bytes, 2, false), text);
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
      Utf16ToUtf8(DecodeUtf16(bytes, 2, true), text);
    } else {
      text.assign(reinterpret_cast<const char*>(bytes.data()));
    }
  } catch (...) {
    LogCaughtException("ReadTextFile");
    text.clear();
  }
  return text;
}

bool WriteFileData(const FilePath& path, const void* data, i64 size, i64 offset,
                   const wchar_t* suffix, ScopedFileHandle* kept) {
  if (path.IsEmpty()) return false;
  FilePath written = path;
  if (suffix) written = FilePath(path.Value() + (*suffix ? suffix : L".saving"));
  bool keepOpen = kept && size >= 0;

  // The file this call writes: the caller's kept one, or one opened here (and handed to the
  // caller when kept).
  ScopedFileHandle own;
  ScopedFileHandle& file = kept ? *kept : own;
  if (!file) {
    CreateDirectories(GetParentPath(path));
    file = OpenFileHandle(written, "wb");
    // The failed open's error is what callers look at.
    if (!file) return false;
    SeekFile(file.Get(), offset >= 0 ? offset : 0, offset >= 0 ? 0 : 2);
  }

  bool wroteAll = true;
  if (size > 0) wroteAll = WriteFileChunk(file.Get(), data, size) == static_cast<u64>(size);
  if (keepOpen) return wroteAll;

  if (!suffix) {
    bool closed = CloseFileHandle(file);
    return size > 0 ? wroteAll : closed;
  }
  // The temporary replaces the target while this call still holds it open: its sharing keeps
  // every other writer of the same temporary from opening (and so emptying) it between the
  // end of this write and the move. One step: the old target stays in place whenever the
  // replacement cannot happen.
  bool moved = wroteAll && MoveFileExW(written.CStr(), path.CStr(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
  if (wroteAll && !moved) LogLastWindowsError("WriteFileData", "MoveFileExW");
  bool closed = CloseFileHandle(file);
  return moved && (size > 0 || closed);
}

bool WriteStringToFile(const FilePath& path, const std::string& text, const wchar_t* suffix,
                       ScopedFileHandle* kept) {
  return WriteFileData(path, text.data(), static_cast<i64>(text.size()), 0, suffix, kept);
}

u32 GetLastFileError() { return GetLastError(); }

WriteProbeWriter SetWriteProbeWriterForTesting(WriteProbeWriter writer) {
  return g_probeWriter.exchange(writer ? writer : &WriteProbeInPlace);
}

FilePath MakeWriteProbePath(const FilePath& folder) {
  // Process and thread id keep probes running at the same time apart: process 100 and thread 7
  // start from canWrite100.7.
  std::wstring base = L"canWrite" + std::to_wstring(GetCurrentPid());
  std::wstring extension = std::to_wstring(GetCurrentTid());
  return MakeUniqueFilePath(folder, base.c_str(), extension.c_str());
}

bool CanWrite(const FilePath& path) {
  try {
    return CanWriteBelow(path, false);
  } catch (...) {
    LogCaughtException("CanWrite");
    return false;
  }
}

i64 FileTimeToUnixSeconds(u64 fileTime) {
  // Both sides are divided before the signed subtraction, so times before 1970 come out negative.
  // Fractions are dropped: 1.5 seconds after the epoch gives 1, and a count of 0 gives
  // -11644473600.
  return static_cast<i64>(fileTime / kFileTimePerSecond) -
         static_cast<i64>(kUnixEpochInFileTime / kFileTimePerSecond);
}

u64 UnixSecondsToFileTime(i64 seconds) {
  // Negative seconds work through unsigned wrap-around: -1 gives 116444735990000000.
  return static_cast<u64>(seconds) * kFileTimePerSecond + kUnixEpochInFileTime;
}

bool GetFileTimes(const FilePath& path, i64* creation, i64* lastAccess, i64* lastWrite) {
  ScopedFileHandle file = OpenFileHandle(path, "rb");
  if (!file) return false;
  FILETIME created, accessed, modified;
  if (!GetFileTime(file.Get(), &created, &accessed, &modified)) {
    LogLastWindowsError("GetFileTimes", "GetFileTime");
    return false;
  }
  if (creation) *creation = ToUnix(created);
  if (lastAccess) *lastAccess = ToUnix(accessed);
  if (lastWrite) *lastWrite = ToUnix(modified);
  return true;
}

bool SetFileTimes(const FilePath& path, i64 creation, i64 lastAccess, i64 lastWrite) {
  if (path.IsEmpty()) return false;
  ScopedFileHandle file(CreateFileW(path.CStr(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    LogLastWindowsError("SetFileTimes", "CreateFileW");
    return false;
  }
  FILETIME created = FromUnix(creation), accessed = FromUnix(lastAccess),
           modified = FromUnix(lastWrite);
  if (SetFileTime(file.Get(), creation ? &created : nullptr, lastAccess ? &accessed : nullptr,
                  lastWrite ? &modified : nullptr)) {
    return true;
  }
  LogLastWindowsError("SetFileTimes", "SetFileTime");
  return false;
}

i64 GetFileModifiedTime(const FilePath& path) {
  i64 lastWrite = 0;
  if (!GetFileTimes(path, nullptr, nullptr, &lastWrite)) return 0;
  return lastWrite;
}

bool SetFileModifiedTime(const FilePath& path, i64 lastWrite) {
  return SetFileTimes(path, 0, 0, lastWrite);
}

u64 GetFileVersion(const FilePath& path) {
  if (path.IsEmpty()) return 0;
  try {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.CStr(), &ignored);
    // 0: the file has no version resource, or is not there; both answer "no version".
    if (size == 0) return 0;
    std::vector<u8> block(size);
    if (!GetFileVersionInfoW(path.CStr(), 0, size, block.data())) {
      LogLastWindowsError("GetFileVersion", "GetFileVersionInfoW");
      return 0;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // A block without a root entry has no fixed version; VerQueryValueW sets no error code.
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length)) return 0;
    if (!info || length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD) return 0;
    return (static_cast<u64>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
  } catch (...) {
    LogCaughtException("GetFileVersion");
    return 0;
  }
}

}  // namespace zel
