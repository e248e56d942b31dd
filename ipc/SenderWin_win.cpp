#include "ipc/SenderWin.h"

#include <windows.h>

#include <system_error>

#include "foundation/Clock.h"
#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"

namespace zel::ipc {

SenderWin::SenderWin(PipeHandle handle, std::string name) : Sender(handle, std::move(name)) {}

SenderWin::~SenderWin() {
  IpcLog("Trace", "SenderWin::~SenderWin");
  MarkFinished();
  Join();
  // Only reachable when the last owner let go on the writer thread itself.
  if (writer_.joinable()) writer_.detach();
}

bool SenderWin::Init() {
  if (handle_ == InvalidPipeHandle()) return false;
  try {
    writer_ = std::thread([this] {
      RunGuardedReporting("SenderWin::Exec", IpcGuardReport{", channel_id: " + name_},
                          [this] { Exec(); });
      writing_.store(false);
    });
  } catch (const std::exception& e) {
    IpcLog("Fatal",
           std::string("SenderWin::Init: exception captured:") + e.what() + ", channel_id: " + name_);
    return false;
  }
  return true;
}

void SenderWin::Join() {
  if (!writer_.joinable()) return;
  try {
    writer_.join();
  } catch (const std::exception& e) {
    IpcLog("Fatal",
           std::string("SenderWin::Join: exception captured:") + e.what() + ", channel_id: " + name_);
  }
}

void SenderWin::Sleep(u32 ms) { GetClock().SleepMs(ms); }

void SenderWin::Exec() {
  IpcLog("Debug", "SenderWin::Exec: channel_id: " + name_);
  for (;;) {
    if (finished_.load()) break;
    std::string frame;
    try {
      bool emptyPayload = false;
      Take take = TakeNext(frame, emptyPayload);
      if (take == Take::kFinished) break;
      if (take == Take::kIdle) continue;
      if (emptyPayload) {
        CountWrite(false);
        writing_.store(false);
        IpcLog("Warn", "Found no message to send despite exiting wait condition. channel_id: " + name_);
        continue;
      }
      if (finished_.load()) break;
      CountWrite(WriteFrame(frame));
      writing_.store(false);
    } catch (const std::exception& e) {
      if (!frame.empty()) CountWrite(false);
      writing_.store(false);
      IpcLog("Fatal", std::string("SenderWin::exec: exception \"") + e.what() +
                          "\" thrown while sending message: " + LogExcerpt(frame) +
                          ", channel_id: " + name_);
    } catch (...) {
      if (!frame.empty()) CountWrite(false);
      writing_.store(false);
      IpcLog("Fatal", "SenderWin::exec: unknown exception thrown while sending message: " +
                          LogExcerpt(frame) + ", channel_id: " + name_);
    }
  }
  writing_.store(false);
}

bool SenderWin::WriteFrame(const std::string& frame) {
  HANDLE pipe = handle_;
  const std::string channel = ", channel_id: " + name_;
  SetLastError(0);
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    IpcLogWindowsError("Error", "SenderWin::exec", "CreateEventW", GetLastError(), channel);
    return false;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  // No FlushFileBuffers after a write that completed at once: on a pipe it blocks until the
  // peer has read everything, cannot be cancelled, and so a peer that stops reading would hold
  // the writer and the channel's teardown for good.
  const DWORD size = static_cast<DWORD>(frame.size());
  if (WriteFile(pipe, frame.data(), size, nullptr, &overlapped)) {
    DWORD written = 0;
    return GetOverlappedResult(pipe, &overlapped, &written, FALSE) && written == size;
  }
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) {
    IpcLogWindowsError("Error", "SenderWin::exec", "WriteFile", error, channel);
    return false;
  }
  // The overlapped structure and the frame must outlive the write: every way out of this loop
  // either sees the write completed or cancels it and waits for the cancellation.
  // A write that completed while it was being cancelled still counts as written.
  auto cancelAndWait = [&]() -> bool {
    CancelIoEx(pipe, &overlapped);
    DWORD written = 0;
    return GetOverlappedResult(pipe, &overlapped, &written, TRUE) && written == size;
  };
  for (;;) {
    DWORD wait = WaitForSingleObject(event.Get(), kWriteWaitSliceMs);
    if (wait == WAIT_OBJECT_0) {
      DWORD written = 0;
      if (!GetOverlappedResult(pipe, &overlapped, &written, FALSE)) {
        IpcLogWindowsError("Error", "SenderWin::Exec", "WaitForSingleObject", GetLastError(),
                           channel);
        return false;
      }
      return written == size;
    }
    if (wait == WAIT_TIMEOUT) {
      // A live peer that stops reading keeps the write pending; teardown must not wait on it.
      if (finished_.load()) {
        const bool written = cancelAndWait();
        IpcLog("Warn", "SenderWin::Exec: pending write cancelled, sender finished. channel_id: " +
                           name_);
        return written;
      }
      continue;
    }
    DWORD waitError = GetLastError();
    IpcLog("Info", "SenderWin::Exec: WaitForSingleObject returns " + std::to_string(wait) +
                       ", error_code: " + std::to_string(waitError) + ", channel_id: " + name_);
    IpcLogWindowsError("Error", "SenderWin::Exec", "WaitForSingleObject", waitError, channel);
    return cancelAndWait();
  }
}

}  // namespace zel::ipc
