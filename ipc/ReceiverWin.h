#pragma once

#include <string>

#include "ipc/Receiver.h"

namespace zel::ipc {

// The receiver over a named pipe: polls with PeekNamedPipe, reads under PipeReadMutex and a
// shared lock on "tolv_<channel>.lock" in the temporary folder, keeps an incomplete frame as
// the remainder for the next read.
class ReceiverWin : public Receiver {
 public:
  static constexpr u32 kFirstIdlePauseMs = 10;
  static constexpr u32 kMaxIdlePauseMs = 150;

  ReceiverWin(PipeHandle handle, std::string name, i32 bufferSize = kDefaultBufferSize);
  ~ReceiverWin() override;

  void Exec() override;
  bool Read(u32 available);
  void DrainOnDisconnect();

  const std::wstring& LockFilePath() const { return lockFilePath_; }

 protected:
  // The shared whole-file lock (waiting) and its release; tests make them fail.
  virtual bool LockShared(HANDLE file);
  virtual bool Unlock(HANDLE file);

 private:
  // Reads into the buffer until a whole message is in data; false with the error otherwise.
  bool ReadMessage(std::string& data, u32& error);
  bool ReadOnce(u32& count, u32& error);

  std::string remainder_;
  std::wstring lockFilePath_;
};

// "tolv_" + channel name + ".lock" in the temporary folder.
std::wstring LockFilePathFor(const std::string& channelName);

}  // namespace zel::ipc
