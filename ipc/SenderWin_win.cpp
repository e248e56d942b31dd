#include "ipc/SenderWin.h"

#include <windows.h>

#include <system_error>

#include "foundation/Clock.h"
#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"

namespace zel::ipc {

SenderWin::SenderWin(PipeHandle handle, std::string name)
    : Sender(handle, std::move(name)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Without it a pending write is still given up within one watching slice.
  if (!stop_) {
    IpcLogWindowsError("Error", "SenderWin::SenderWin", "CreateEventW", GetLastError(),
                       ", channel_id: " + name_);
  }
}

void SenderWin::OnFinished() {
  if (stop_) SetEvent(stop_.Get());
}

void SenderWin::PauseForQueue(u32 ms, bool inFlight) { WaitDrained(ms, inFlight); }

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
      EndWrite();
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

struct SenderWin::Write {
  OVERLAPPED overlapped{};
  std::string frame;
  bool pending = false;  // else over, with written its result
  bool written = false;
};

// Up to two writes under way, oldest first: the next frame already waits in the pipe when the
// peer has read one, so the peer need not wait for this thread to wake. Each frame is still
// one WriteFile, and frames reach the pipe, and are counted, in queue order. Writes still
// under way when the writer ends are cancelled and waited for before their memory goes.
class SenderWin::WritesInFlight {
 public:
  static constexpr std::size_t kMax = 2;
  WritesInFlight(SenderWin& sender, HANDLE event) : sender_(sender), event_(event) {}
  ~WritesInFlight() {
    while (count_ > 0) {
      Write& oldest = Oldest();
      sender_.CountWrite(oldest.pending ? sender_.GiveUpWrite(oldest, event_) : oldest.written);
      Pop();
    }
  }
  std::size_t Count() const { return count_; }
  Write& Next() { return writes_[(first_ + count_) % kMax]; }
  void Push() { ++count_; }
  Write& Oldest() { return writes_[first_]; }
  void Pop() {
    first_ = (first_ + 1) % kMax;
    --count_;
  }

 private:
  SenderWin& sender_;
  HANDLE event_;
  Write writes_[kMax];
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

void SenderWin::Exec() {
  IpcLog("Debug", "SenderWin::Exec: channel_id: " + name_);
  // One event for every write of this thread: each WriteFile resets it as the write starts.
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    // No frame can be written: sends are refused from now on rather than queued for nothing.
    IpcLogWindowsError("Error", "SenderWin::Exec", "CreateEventW", GetLastError(),
                       ", channel_id: " + name_);
    MarkFinished();
    return;
  }
  WritesInFlight writes(*this, event.Get());
  for (;;) {
    if (finished_.load()) break;
    // The frame is built in the storage of the write that takes it, which it keeps for the
    // frames after it.
    Write& next = writes.Next();
    std::string& frame = next.frame;
    bool taken = false;
    try {
      if (writes.Count() < WritesInFlight::kMax) {
        // With a write under way only a message that is already queued is taken; else that
        // write is seen to its end first.
        bool emptyPayload = false;
        Take take = TakeNext(frame, emptyPayload, writes.Count() == 0);
        if (take == Take::kFinished) break;
        if (take == Take::kMessage) {
          taken = true;
          if (emptyPayload) {
            // Counted in turn, after the writes before it.
            next.pending = false;
            next.written = false;
            writes.Push();
            IpcLog("Warn", "Found no message to send despite exiting wait condition. channel_id: " + name_);
            continue;
          }
          if (finished_.load()) break;
          StartWrite(next, event.Get());
          writes.Push();
          continue;
        }
        if (writes.Count() == 0) continue;  // idle
      }
      CountWrite(FinishWrite(writes.Oldest(), event.Get()));
      writes.Pop();
      if (writes.Count() == 0) EndWrite();
    } catch (const std::exception& e) {
      if (taken && writes.Count() < WritesInFlight::kMax && &writes.Next() == &next) {
        next.pending = false;
        next.written = false;
        writes.Push();
      }
      IpcLog("Fatal", std::string("SenderWin::exec: exception \"") + e.what() +
                          "\" thrown while sending message: " + LogExcerpt(frame) +
                          ", channel_id: " + name_);
    } catch (...) {
      if (taken && writes.Count() < WritesInFlight::kMax && &writes.Next() == &next) {
        next.pending = false;
        next.written = false;
        writes.Push();
      }
      IpcLog("Fatal", "SenderWin::exec: unknown exception thrown while sending message: " +
                          LogExcerpt(frame) + ", channel_id: " + name_);
    }
  }
}

void SenderWin::StartWrite(Write& w, HANDLE event) {
  SetLastError(0);
  w.overlapped = OVERLAPPED{};
  w.overlapped.hEvent = event;
  w.pending = false;
  w.written = false;
  const DWORD size = static_cast<DWORD>(w.frame.size());
  // No FlushFileBuffers after a write that completed at once: on a pipe it blocks until the
  // peer has read everything, cannot be cancelled, and so a peer that stops reading would hold
  // the writer and the channel's teardown for good.
  if (WriteFile(handle_, w.frame.data(), size, nullptr, &w.overlapped)) {
    DWORD written = 0;
    w.written = GetOverlappedResult(handle_, &w.overlapped, &written, FALSE) && written == size;
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    w.pending = true;
    return;
  }
  IpcLogWindowsError("Error", "SenderWin::exec", "WriteFile", error, ", channel_id: " + name_);
}

bool SenderWin::CancelWrite(Write& w, HANDLE event) noexcept {
  CancelIoEx(handle_, &w.overlapped);
  // The event may be set by the other write's end: the OVERLAPPED itself says when this one
  // is over.
  while (!HasOverlappedIoCompleted(&w.overlapped)) {
    if (WaitForSingleObject(event, kWriteWaitSliceMs) == WAIT_OBJECT_0 &&
        !HasOverlappedIoCompleted(&w.overlapped)) {
      ResetEvent(event);
    }
  }
  w.pending = false;
  // A write that completed while it was being cancelled still counts as written.
  DWORD written = 0;
  return GetOverlappedResult(handle_, &w.overlapped, &written, FALSE) &&
         written == static_cast<DWORD>(w.frame.size());
}

bool SenderWin::GiveUpWrite(Write& w, HANDLE event) noexcept {
  bool written = CancelWrite(w, event);
  try {
    IpcLog("Warn", "SenderWin::Exec: pending write cancelled, sender finished. channel_id: " + name_);
  } catch (...) {
    // Only the line could not be built; the write is given up all the same.
  }
  return written;
}

bool SenderWin::FinishWrite(Write& w, HANDLE event) {
  if (!w.pending) return w.written;
  HANDLE pipe = handle_;
  const std::string channel = ", channel_id: " + name_;
  const HANDLE waits[2] = {event, stop_.Get()};
  const DWORD count = stop_ ? 2 : 1;
  for (;;) {
    if (HasOverlappedIoCompleted(&w.overlapped)) {
      w.pending = false;
      DWORD written = 0;
      if (!GetOverlappedResult(pipe, &w.overlapped, &written, FALSE)) {
        IpcLogWindowsError("Error", "SenderWin::Exec", "WaitForSingleObject", GetLastError(),
                           channel);
        return false;
      }
      return written == static_cast<DWORD>(w.frame.size());
    }
    DWORD wait = WaitForMultipleObjects(count, waits, FALSE, kWriteWaitSliceMs);
    if (wait == WAIT_OBJECT_0) {
      // Set by the other write's end while this one is still under way: wait again.
      if (!HasOverlappedIoCompleted(&w.overlapped)) ResetEvent(event);
      continue;
    }
    if (wait == WAIT_OBJECT_0 + 1) wait = WAIT_TIMEOUT;  // finished: given up just below
    if (wait == WAIT_TIMEOUT) {
      // A live peer that stops reading keeps the write pending; teardown must not wait on it.
      if (finished_.load()) return GiveUpWrite(w, event);
      continue;
    }
    DWORD waitError = GetLastError();
    IpcLog("Info", "SenderWin::Exec: WaitForSingleObject returns " + std::to_string(wait) +
                       ", error_code: " + std::to_string(waitError) + ", channel_id: " + name_);
    IpcLogWindowsError("Error", "SenderWin::Exec", "WaitForSingleObject", waitError, channel);
    return CancelWrite(w, event);
  }
}

}  // namespace zel::ipc
