#pragma once

#include <thread>

#include "foundation/ScopedHandle.h"
#include "ipc/Sender.h"

namespace zel::ipc {

// The sender over a named pipe: one writer thread writes one frame per overlapped WriteFile.
class SenderWin : public Sender {
 public:
  // Pending writes are watched in slices of this length.
  static constexpr u32 kWriteWaitSliceMs = 20;

  SenderWin(PipeHandle handle, std::string name);
  ~SenderWin() override;

  bool Init() override;
  void Join() override;
  void Exec() override;
  void Sleep(u32 ms) override;

 protected:
  void PauseForQueue(u32 ms, bool inFlight) override;
  void OnFinished() override;

 private:
  // A frame on its way (its OVERLAPPED and bytes stay put until the write has ended), and the
  // writes under way.
  struct Write;
  class WritesInFlight;

  // Starts the write of w's frame with the thread's event; a write that ends at once is
  // over with its result.
  void StartWrite(Write& w, HANDLE event);
  // Waits for the write to end and reports a failure; gives it up when the sender finishes.
  // True when the whole frame was written.
  bool FinishWrite(Write& w, HANDLE event);
  // Cancels a pending write and waits until it is over; true when it was written all the same.
  bool CancelWrite(Write& w, HANDLE event) noexcept;
  // Cancels a write the sender no longer waits for, with its warning.
  bool GiveUpWrite(Write& w, HANDLE event) noexcept;

  // Set when the sender finishes, so a write that is still pending is given up at once.
  ScopedKernelHandle stop_;
  std::thread writer_;
};

}  // namespace zel::ipc
