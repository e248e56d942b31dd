#include "platform/LogTargetFile.h"

#include <cstring>
#include <string>

#include "foundation/Logger.h"
#include "foundation/ScopedLock.h"
#include "foundation/SystemHelpers.h"
#include "platform/FileOperations.h"
#include "platform/LoggerPlatform.h"

namespace zel {
namespace {

constexpr const char* kPerProcessMarker = "zelpid";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool LoggingIsOn() {
  Logger* logger = Logger::GetInstance(kSingletonGetOnly);
  return logger && logger->GetLogLevel() > kLogOff;
}

}  // namespace

LogTargetFile::LogTargetFile(const wchar_t* path, bool perProcess)
    : perProcess_(UsePerProcessName(perProcess)) {
  // The log target is set up at the library's start; the logger it makes needs the platform.
  InstallLoggerPlatform();
  // Named once: every later reopening uses this same name.
  path_ = ApplyNaming(FilePath(path));
  Register();
}

LogTargetFile::~LogTargetFile() {
  try {
    if (IsOpen()) {
      if (Logger* logger = Logger::GetInstance(kSingletonGetOnly)) logger->WriteSummary();
    }
  } catch (...) {
    // Only the summary is lost; the logger that failed to write it cannot take a report.
  }
  // No line may arrive once the file starts going away.
  Unregister();
  Close(true);
}

bool LogTargetFile::UsePerProcessName(bool requested) {
  if (requested) return true;
  return PathExists(AppendPath(GetTempDirectory(), FilePath(kPerProcessMarker)));
}

FilePath LogTargetFile::ApplyNaming(const FilePath& path) const {
  if (!perProcess_ || path.IsEmpty()) return path;
  std::wstring name = path.GetStem().Value() + L"_" + std::to_wstring(GetCurrentPid()) +
                      GetExtension(path);
  return AppendPath(GetParentPath(path), FilePath(name));
}

i32 LogTargetFile::SetFile(const wchar_t* path, bool perProcess) {
  bool usePerProcess = UsePerProcessName(perProcess);
  {
    ScopedLock guard(lock_);
    perProcess_ = usePerProcess;
  }
  i32 result = Open(path);
  if (path && *path && result == 0 && IsOpen()) {
    // Not under the own lock: the logger's lock comes first.
    if (Logger* logger = Logger::GetInstance(kSingletonGetOnly)) {
      logger->SetTarget(GetPath().ToUtf8(), this, true);
    }
  }
  return result;
}

i32 LogTargetFile::Open(const wchar_t* path) {
  if (!path || !*path) {
    Close(true);
    return 0;
  }
  // Read before the own lock is taken; the logger's state comes first in the lock order.
  bool loggingOn = LoggingIsOn();
  ScopedLock guard(lock_);
  ScopedLogSilence silence;
  try {
    FilePath named = ApplyNaming(FilePath(path));
    if (handle_) {
      if (ComparePaths(path_, named) == 0) return 0;
      Close(true);
    }
    path_ = named;
    if (loggingOn) OpenStoredFile();
    return 0;
  } catch (...) {
    // Nothing is logged under the own lock: the logger's lock comes before it.
    return 1;
  }
}

bool LogTargetFile::OpenStoredFile() {
  if (path_.IsEmpty()) return false;
  const i64 markSize = static_cast<i64>(std::strlen(kByteOrderMark));
  // An open file whose mark could not be written is still the log.
  if (WriteFileData(path_, kByteOrderMark, markSize, 0, nullptr, &handle_) || handle_.IsValid()) {
    return true;
  }
  // Only a read-only file is worth deleting. A sharing violation means another live host
  // writes this log; deleting it would destroy that host's file.
  if (GetLastFileError() != kFileErrorAccessDenied) return false;
  DeleteFileForced(path_);
  return WriteFileData(path_, kByteOrderMark, markSize, 0, nullptr, &handle_) || handle_.IsValid();
}

void LogTargetFile::Write(const char* line) {
  if (!line || !*line) return;
  ScopedLock guard(lock_);
  ScopedLogSilence silence;
  try {
    // The logger passes lines only while logging is on, so a closed file is reopened here
    // under its stored name, never named again.
    if (!handle_ && !OpenStoredFile()) return;
    const i64 size = static_cast<i64>(std::strlen(line));
    if (WriteFileData(path_, line, size, -1, nullptr, &handle_)) FlushFileHandle(handle_.Get());
  } catch (...) {
    // A line that cannot be written is lost; the logger is the caller, nothing to report to.
  }
}

bool LogTargetFile::Close(bool forgetPath) {
  ScopedLock guard(lock_);
  ScopedLogSilence silence;
  bool wasOpen = handle_.IsValid();
  if (wasOpen) CloseFileHandle(handle_);
  // Forgotten even when nothing was open, or the next line would reopen the old file.
  if (forgetPath) path_ = FilePath();
  return wasOpen;
}

bool LogTargetFile::IsOpen() {
  ScopedLock guard(lock_);
  return handle_.IsValid();
}

FilePath LogTargetFile::GetPath() {
  ScopedLock guard(lock_);
  return path_;
}

}  // namespace zel
