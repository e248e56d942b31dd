#include "ipc/ReceiverWin.h"

#include <windows.h>

#include "foundation/Clock.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"

namespace zel::ipc {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string ErrorText(const char* call, DWORD error) { return IpcWindowsErrorText(call, error); }

}  // namespace

std::wstring LockFilePathFor(const std::string& channelName) {
  wchar_t temp[MAX_PATH + 2] = {};
  DWORD size = GetTempPathW(MAX_PATH + 1, temp);
  if (size == 0 || size > MAX_PATH + 1) return std::wstring();
  std::wstring folder(temp, size);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + L"tolv_" + Utf8ToWString(channelName) + L".lock";
}

ReceiverWin::ReceiverWin(PipeHandle handle, std::string name, i32 bufferSize)
    : Receiver(handle, std::move(name), bufferSize) {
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

void ReceiverWin::Exec() {
  if (handle_ == InvalidPipeHandle()) {
    IpcLog("Error", "ReceiverWin::Exec: invalid handle. channel_id: " + name_);
    return;
  }
  IpcLog("Debug", "ReceiverWin::Exec: channel_id: " + name_);
  if (finished_.load()) return;
  u32 pause = kFirstIdlePauseMs;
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
      pause = kFirstIdlePauseMs;
      if (finished_.load()) return;
      continue;
    }
    if (!polled) {
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        brokenError = error;
        break;
      }
      IpcLogWindowsError("Error", "ReceiverWin::Exec", "PeekNamedPipe", error,
                         ", channel_id: " + name_);
    }
    GetClock().SleepMs(pause);
    if (pause < kMaxIdlePauseMs) pause += 10;
    if (finished_.load()) return;
  }
  IpcLog("Error", "ReceiverWin::Exec: channel disconnected. channel_id: " + name_);
  DrainOnDisconnect();
  Disconnected(brokenError);
}

bool ReceiverWin::ReadOnce(u32& count, u32& error) {
  // Both ends are opened for overlapped I/O, so the read carries an OVERLAPPED and its count
  // comes from GetOverlappedResult. The poll has reported bytes, so it completes at once;
  // should it not, it is cancelled when the receiver finishes.
  HANDLE pipe = handle_;
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  count = 0;
  error = 0;
  SetLastError(0);
  BOOL started = ReadFile(pipe, buffer_.get(), static_cast<DWORD>(bufferSize_ - 1), nullptr,
                          &overlapped);
  DWORD e = started ? 0 : GetLastError();
  if (!started && e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) {
    error = e;
    return false;
  }
  if (e == ERROR_IO_PENDING) {
    while (WaitForSingleObject(event.Get(), 20) == WAIT_TIMEOUT) {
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

bool ReceiverWin::ReadMessage(std::string& data, u32& error) {
  for (;;) {
    u32 count = 0;
    bool ok = ReadOnce(count, error);
    if (!ok && error != ERROR_MORE_DATA) return false;
    // Exactly the bytes read: a NUL inside a frame must not cut it short.
    data.append(buffer_.get(), count);
    if (ok) return true;
  }
}

bool ReceiverWin::LockShared(HANDLE file) {
  OVERLAPPED range{};
  return LockFileEx(file, 0, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

bool ReceiverWin::Unlock(HANDLE file) {
  OVERLAPPED range{};
  return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

bool ReceiverWin::Read(u32 available) {
  if (available == 0) return false;
  std::string data;
  u32 error = 0;
  bool ok = false;
  {
    std::lock_guard<std::mutex> pipeGuard(PipeReadMutex());
    ScopedFileHandle lockFile(CreateFileW(lockFilePath_.c_str(), GENERIC_READ, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool locked = false;
    if (!lockFile) {
      IpcLog("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: " +
                          ErrorText("CreateFileW", GetLastError()));
    } else if (!LockShared(lockFile.Get())) {
      IpcLog("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: " +
                          ErrorText("LockFileEx", GetLastError()));
    } else {
      locked = true;
    }
    // One read whatever happened to the lock: a failed unlock after the read never reads again.
    ok = ReadMessage(data, error);
    if (locked) {
      if (!Unlock(lockFile.Get())) {
        IpcLog("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: " +
                            ErrorText("UnlockFileEx", GetLastError()));
      }
    }
  }
  if (!ok) {
    IpcLogWindowsError("Error", "ReceiverWin::Read", "ReadFile", error, ", channel_id: " + name_);
    return false;
  }
  std::string text = remainder_ + data;
  Push(Message::FromString(text, remainder_));
  return true;
}

void ReceiverWin::DrainOnDisconnect() {
  for (;;) {
    u32 count = 0;
    u32 error = 0;
    bool ok;
    {
      std::lock_guard<std::mutex> guard(PipeReadMutex());
      ok = ReadOnce(count, error);
    }
    if (!ok || count == 0) return;
    std::string text = remainder_;
    text.append(buffer_.get(), count);
    std::vector<Message> messages = Message::FromString(text, remainder_);
    IpcLog("Debug", "ReceiverWin::DrainOnDisconnect: drained " + std::to_string(count) +
                        " bytes. channel_id: " + name_);
    Push(std::move(messages));
  }
}

}  // namespace zel::ipc
