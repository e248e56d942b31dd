#pragma once

#include <thread>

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

 private:
  // True when the whole frame was written.
  bool WriteFrame(const std::string& frame);

  std::thread writer_;
};

}  // namespace zel::ipc
