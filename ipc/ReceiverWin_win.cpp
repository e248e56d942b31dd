#include "ipc/ReceiverWin.h"

#include <windows.h>

#include "foundation/Clock.h"
#include "foundation/SeamSlot.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"

namespace zel::ipc {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string ErrorText(const char* call, DWORD error) { return IpcWindowsErrorText(call, error); }

}  // namespace

ReceiverWin::IdlePauses ReceiverWin::SetIdlePausesForTesting(IdlePauses pauses) {
  return SeamSlotOf<IdlePauses>().Exchange(pauses);
}

std::wstring LockFilePathFor(const std::string& channelName) {
  wchar_t temp[MAX_PATH + 2] = {};
  DWORD size = GetTempPathW(MAX_PATH + 1, temp);
  if (size == 0 || size > MAX_PATH + 1) return std::wstring();
  std::wstring folder(temp, size);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + L"tolv_" + Utf8ToWString(channelName) + L".lock";
}

ReceiverWin::ReceiverWin(PipeHandle handle, std::string name, i32 bufferSize)
    : Receiver(handle, std::move(name), bufferSize),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Without it the finish is still seen after the current pause (at most the longest one).
  if (!stop_) {
    IpcLogWindowsError("Error", "ReceiverWin::ReceiverWin", "CreateEventW", GetLastError(),
                       ", channel_id: " + name_);
  }
  lockFilePath_ = LockFilePathFor(name_);
  if (lockFilePath_.empty()) {
    IpcLog("Fatal", "ReceiverWin::ReceiverWin: exception thrown: " +
                        ErrorText("GetTempPathW", GetLastError()) + ", channel_id: " + name_);
    return;
  }
  // Wide path and OPEN_ALWAYS: works outside the ANSI code page, never truncates a file that
  // another receiver of the same channel name uses.
  ScopedFileHandle file(CreateFileW(lockFilePath_.c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    IpcLog("Fatal", "ReceiverWin::ReceiverWin: exception thrown: " +
                        ErrorText("CreateFileW", GetLastError()) + ", channel_id: " + name_);
  }
}

ReceiverWin::~ReceiverWin() {
  Finish();
  Join();
  buffer_.reset();
  IpcLog("Trace", "ReceiverWin::~ReceiverWin");
}

void ReceiverWin::OnFinished() {
  if (stop_) SetEvent(stop_.Get());
}

HANDLE ReceiverWin::IoEvent() {
  // Each overlapped call resets it as the operation starts, so one serves them all.
  if (!ioEvent_) ioEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return ioEvent_.Get();
}

void ReceiverWin::Exec() {
  if (handle_ == InvalidPipeHandle()) {
    IpcLog("Error", "ReceiverWin::Exec: invalid handle. channel_id: " + name_);
    return;
  }
  IpcLog("Debug", "ReceiverWin::Exec: channel_id: " + name_);
  if (finished_.load()) return;
  if (!IoEvent()) {
    // Nothing can be read: the listeners learn that the connection is unusable, so the
    // channel's users stop relying on it.
    DWORD error = GetLastError();
    IpcLogWindowsError("Error", "ReceiverWin::Exec", "CreateEventW", error,
                       ", channel_id: " + name_);
    Disconnected(error);
    return;
  }
  // However the reader ends, it leaves no lock file open behind it.
  struct CloseLockFile {
    ScopedFileHandle& file;
    ~CloseLockFile() { file.Reset(); }
  } closeLockFile{burstLockFile_};
  const IdlePauses pauses = SeamSlotOf<IdlePauses>().Get();
  u32 pause = pauses.firstMs;
  DWORD brokenError = 0;
  for (;;) {
    DWORD available = 0;
    BOOL polled;
    DWORD error = 0;
    {
      std::lock_guard<std::mutex> guard(PipeReadMutex());
      polled = PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr);
      if (!polled) error = GetLastError();
    }
    if (polled && available > 0) {
      Read(available);
      pause = pauses.firstMs;
    } else if (!polled) {
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        brokenError = error;
        break;
      }
      IpcLogWindowsError("Error", "ReceiverWin::Exec", "PeekNamedPipe", error,
                         ", channel_id: " + name_);
    }
    if (finished_.load()) return;
    // The pause ends as soon as a message is waiting, at once when one already is: a busy pipe
    // is read message after message, and the poll runs again after a pause without one (or
    // when the pipe broke, which the poll then reports).
    Wake wake;
    bool waited = true;
    while ((wake = WaitForPipe(pause, waited)) == Wake::kMessage) {
      ReadWaiting(waited);
      pause = pauses.firstMs;
      if (finished_.load()) return;
      // The message was already there: in a stream the next one likely is too, and a read
      // that is given up when it is not tells as much as the wait would.
      if (!waited) {
        while (ReadNextIfWaiting()) {
          if (finished_.load()) return;
        }
      }
    }
    if (wake == Wake::kIdle && pause < pauses.maxMs) pause += 10;
    if (finished_.load()) return;
  }
  IpcLog("Error", "ReceiverWin::Exec: channel disconnected. channel_id: " + name_);
  DrainOnDisconnect();
  Disconnected(brokenError);
}

void ReceiverWin::PlainPause(u32 ms) {
  if (stop_) {
    WaitForSingleObject(stop_.Get(), ms);
  } else {
    GetClock().SleepMs(ms);
  }
}

ReceiverWin::Wake ReceiverWin::WaitForPipe(u32 ms, bool& waited) {
  // A read of zero bytes from a message-mode pipe in blocking mode stays pending until a
  // message arrives, then completes with ERROR_MORE_DATA and leaves the whole message in the
  // pipe for the next read; it fails at once with the pipe's error when the pipe is broken.
  HANDLE pipe = handle_;
  OVERLAPPED overlapped{};
  overlapped.hEvent = IoEvent();
  BOOL done = ReadFile(pipe, buffer_.get(), 0, nullptr, &overlapped);
  DWORD error = done ? 0 : GetLastError();
  waited = false;
  if (!done && error == ERROR_MORE_DATA) {
    // The next message is already there: what was read before it waits for it a little.
    if (HeldTooLong()) HandOver();
    return Wake::kMessage;
  }
  HandOver();
  // Nothing waits to be read: the lock file is not held open through the wait.
  burstLockFile_.Reset();
  if (!done && error != ERROR_IO_PENDING) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Wake::kBroken;
    PlainPause(ms);  // the next poll reports any other failure
    return Wake::kIdle;
  }
  if (done) {
    // It took an empty message, or this pipe does not hold zero-byte reads: never spin on it.
    PlainPause(ms);
    return Wake::kIdle;
  }
  const HANDLE waits[2] = {overlapped.hEvent, stop_.Get()};
  waited = true;
  DWORD wait = WaitForMultipleObjects(stop_ ? 2 : 1, waits, FALSE, ms);
  if (wait != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
  // Always waited for: the read must be over before its OVERLAPPED goes. A cancelled read may
  // still have completed with a message first.
  DWORD ignored = 0;
  done = GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
  error = done ? 0 : GetLastError();
  if (!done && error == ERROR_MORE_DATA) return Wake::kMessage;
  if (!done && error != ERROR_OPERATION_ABORTED) return Wake::kBroken;
  // Otherwise the pause passed, the receiver finished, or an empty message was taken.
  return finished_.load() ? Wake::kFinished : Wake::kIdle;
}

bool ReceiverWin::ReadOnce(u32& count, u32& error, bool tryOnly) {
  // Both ends are opened for overlapped I/O, so the read carries an OVERLAPPED and its count
  // comes from GetOverlappedResult. After the poll or the wait has seen a message, it
  // completes at once; should it not, it is cancelled when the receiver finishes. A read that
  // is only tried is cancelled at once when no message is there.
  HANDLE pipe = handle_;
  count = 0;
  error = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = IoEvent();
  if (!overlapped.hEvent) {
    error = GetLastError();
    return false;
  }
  SetLastError(0);
  BOOL started = ReadFile(pipe, buffer_.get(), static_cast<DWORD>(bufferSize_ - 1), nullptr,
                          &overlapped);
  DWORD e = started ? 0 : GetLastError();
  if (!started && e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) {
    error = e;
    return false;
  }
  if (e == ERROR_IO_PENDING && tryOnly) {
    CancelIoEx(pipe, &overlapped);
  } else if (e == ERROR_IO_PENDING) {
    const HANDLE waits[2] = {overlapped.hEvent, stop_.Get()};
    const DWORD waitCount = stop_ ? 2 : 1;
    while (WaitForMultipleObjects(waitCount, waits, FALSE, 20) != WAIT_OBJECT_0) {
      if (finished_.load()) {
        CancelIoEx(pipe, &overlapped);
        break;
      }
    }
  }
  DWORD read = 0;
  BOOL done = GetOverlappedResult(pipe, &overlapped, &read, TRUE);
  count = read;
  if (done) return true;
  error = GetLastError();
  return false;
}

bool ReceiverWin::ReadMessage(const char*& bytes, std::size_t& size, std::string& more,
                              u32& error, bool tryOnly) {
  for (;;) {
    u32 count = 0;
    // Only the first piece is tried: the rest of a message that has begun is there.
    bool ok = ReadOnce(count, error, tryOnly && more.empty());
    if (!ok && error != ERROR_MORE_DATA) return false;
    if (ok && more.empty()) {
      bytes = buffer_.get();
      size = count;
      return true;
    }
    // Exactly the bytes read: a NUL inside a frame must not cut it short.
    more.append(buffer_.get(), count);
    if (ok) {
      bytes = more.data();
      size = more.size();
      return true;
    }
  }
}

bool ReceiverWin::LockShared(HANDLE file) {
  OVERLAPPED range{};
  return LockFileEx(file, 0, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

bool ReceiverWin::TryLockShared(HANDLE file) {
  OVERLAPPED range{};
  return LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

bool ReceiverWin::Unlock(HANDLE file) {
  OVERLAPPED range{};
  return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

bool ReceiverWin::Read(u32 available) {
  if (available == 0) return false;
  return ReadWaiting(true);
}

bool ReceiverWin::ReadNextIfWaiting() {
  if (HeldTooLong()) HandOver();
  return ReadWaiting(false, true);
}

ScopedFileHandle ReceiverWin::OpenLockFile() {
  // Kept from the previous read only while messages follow one another without a wait, and
  // not for long: a process that deletes or replaces the file is seen within that time.
  if (burstLockFile_ && std::chrono::steady_clock::now() - burstLockOpened_ < kLockFileKeepTime) {
    return std::move(burstLockFile_);
  }
  burstLockFile_.Reset();
  burstLockOpened_ = std::chrono::steady_clock::now();
  return ScopedFileHandle(CreateFileW(lockFilePath_.c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool ReceiverWin::ReadWaiting(bool first, bool tryOnly) {
  // This read may wait for the lock: what was read before it is delivered meanwhile.
  if (!tryOnly) HandOver();
  const char* bytes = nullptr;
  std::size_t size = 0;
  std::string more;
  u32 error = 0;
  bool ok = false;
  {
    std::lock_guard<std::mutex> pipeGuard(PipeReadMutex());
    ScopedFileHandle lockFile = OpenLockFile();
    bool locked = false;
    bool unlocked = false;
    // A read that is only tried waits for no lock and reports nothing: the wait for the next
    // message comes first, and the read after it goes the whole way.
    if (tryOnly && (!lockFile || !TryLockShared(lockFile.Get()))) return false;
    if (tryOnly) {
      locked = true;
    } else if (!lockFile) {
      IpcLog("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: " +
                          ErrorText("CreateFileW", GetLastError()));
    } else if (!LockShared(lockFile.Get())) {
      IpcLog("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: " +
                          ErrorText("LockFileEx", GetLastError()));
    } else {
      locked = true;
    }
    // One read whatever happened to the lock: a failed unlock after the read never reads again.
    ok = ReadMessage(bytes, size, more, error, tryOnly);
    if (locked) {
      unlocked = Unlock(lockFile.Get());
      if (!unlocked) {
        IpcLog("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: " +
                            ErrorText("UnlockFileEx", GetLastError()));
      }
    }
    // Only a handle that holds no lock serves the next read; closing any other one releases
    // whatever it may still hold.
    if (unlocked) burstLockFile_ = std::move(lockFile);
  }
  if (!ok) {
    // A tried read that found nothing (or a broken pipe, which the poll reports) is no failure.
    if (!tryOnly) {
      IpcLogWindowsError("Error", "ReceiverWin::Read", "ReadFile", error, ", channel_id: " + name_);
    }
    return false;
  }
  pending_.Append(bytes, size);
  // The first message after a wait goes to the dispatcher at once. Those that follow it
  // without a wait are held: the reader's next wait, or HeldTooLong, hands them over.
  if (first) {
    Push(Message::FromPending(pending_));
  } else {
    Hold(Message::FromPending(pending_));
  }
  return true;
}

void ReceiverWin::DrainOnDisconnect() {
  for (;;) {
    u32 count = 0;
    u32 error = 0;
    bool ok;
    {
      std::lock_guard<std::mutex> guard(PipeReadMutex());
      ok = ReadOnce(count, error, false);
    }
    if (!ok || count == 0) return;
    pending_.Append(buffer_.get(), count);
    IpcLog("Debug", "ReceiverWin::DrainOnDisconnect: drained " + std::to_string(count) +
                        " bytes. channel_id: " + name_);
    Push(Message::FromPending(pending_));
  }
}

}  // namespace zel::ipc
