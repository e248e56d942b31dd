#pragma once

#include <string>

#include "foundation/LogTarget.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/ScopedHandle.h"
#include "foundation/Types.h"
#include "platform/FileIo.h"
#include "platform/FilePath.h"

namespace zel {

// The log file: UTF-8, created anew at every opening, written line by line and flushed after
// every line. Registered as "ZelSDK" while it lives; opened at the first line written, not at
// construction. With per-process naming the process id joins the file name
// (ZelSDK.log -> ZelSDK_4242.log); the marker "zelpid" in the temporary folder forces it.
class LogTargetFile : public LogTarget {
 public:
  // path may be null. The per-process name is worked out here, once.
  LogTargetFile(const wchar_t* path, bool perProcess);
  // Has the logger write its summary into the open file, then closes it.
  ~LogTargetFile() override;

  // requested, or the marker "zelpid" (file or folder) is in the temporary folder.
  static bool UsePerProcessName(bool requested);

  // Switches to another file (null or empty: none); an open file of the same path is kept.
  // When the new file is open, the target also registers under its path unless it is
  // registered already, so a target that lost "ZelSDK" to another gets its lines back.
  // 0, or 1 when opening threw.
  i32 SetFile(const wchar_t* path, bool perProcess);
  // As SetFile with the per-process choice already made.
  i32 Open(const wchar_t* path);

  // Ignores null or empty text; reopens (and so empties) the file when it was closed.
  void Write(const char* line) override;
  // Closes the file, keeping the path unless forgetPath; returns whether a file was open.
  bool Close(bool forgetPath);
  // Closes and keeps the path: the next line reopens the same file.
  void Close() override { Close(false); }

  bool IsOpen();
  // The file's path after per-process naming; empty when none is set.
  FilePath GetPath();

 private:
  FilePath ApplyNaming(const FilePath& path) const;
  // Creates the stored file anew with the byte-order mark; the lock is held.
  bool OpenStoredFile();

  FilePath path_;
  ScopedFileHandle handle_;
  bool perProcess_ = false;
  RecursiveMutex lock_;
};

}  // namespace zel
