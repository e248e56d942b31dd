#pragma once

#include <chrono>
#include <string>

#include "foundation/ScopedHandle.h"
#include "ipc/Receiver.h"

namespace zel::ipc {

// The receiver over a named pipe: polls with PeekNamedPipe, reads under PipeReadMutex and a
// shared lock on "tolv_<channel>.lock" in the temporary folder, keeps the bytes of an
// incomplete frame for the next read. Between idle polls it waits for the next message to
// arrive (at most the idle pause), holding neither lock; in a stream it tries the next read
// straight away.
class ReceiverWin : public Receiver {
 public:
  static constexpr u32 kFirstIdlePauseMs = 10;
  static constexpr u32 kMaxIdlePauseMs = 150;
  // The idle pause's first and longest length, read as a receiver starts; tests lengthen them
  // to tell a pause from a wake-up on a loaded machine. Returns the pauses installed before.
  struct IdlePauses {
    u32 firstMs = kFirstIdlePauseMs;
    u32 maxMs = kMaxIdlePauseMs;
  };
  static IdlePauses SetIdlePausesForTesting(IdlePauses pauses);
  // How long one opening of the lock file serves the reads of a burst.
  static constexpr std::chrono::milliseconds kLockFileKeepTime{10};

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
  // The shared lock when no one holds the file exclusively, without waiting.
  bool TryLockShared(HANDLE file);
  void OnFinished() override;

 private:
  enum class Wake { kMessage, kBroken, kIdle, kFinished };
  // The idle pause: waits up to ms for a message to arrive (or the pipe to break) without
  // taking it; kIdle when the pause passed without either. waited: it had to wait.
  Wake WaitForPipe(u32 ms, bool& waited);
  // Read once a message is known to be waiting; first: the first one after a wait. With
  // tryOnly the read is only tried, and false without a word when no message is there.
  bool ReadWaiting(bool first, bool tryOnly = false);
  // The next message of a stream, read when it is already waiting; false when none is.
  bool ReadNextIfWaiting();
  // The lock file for one read: the one the previous read used while a burst of messages
  // goes on, else opened anew. Empty when it cannot be opened.
  ScopedFileHandle OpenLockFile();
  // A pause that only the finish ends.
  void PlainPause(u32 ms);
  // Reads one whole message: one that fits one read stays in the buffer (size bytes at
  // bytes), a longer one is collected in more. false with the error otherwise.
  bool ReadMessage(const char*& bytes, std::size_t& size, std::string& more, u32& error,
                   bool tryOnly);
  bool ReadOnce(u32& count, u32& error, bool tryOnly);
  // The reader thread's event for every overlapped operation on the pipe; made on first use.
  HANDLE IoEvent();

  Message::PendingBytes pending_;
  std::wstring lockFilePath_;
  ScopedKernelHandle ioEvent_;  // reader thread only
  // The lock file between the reads of one burst (no lock held on it); closed before a wait.
  ScopedFileHandle burstLockFile_;
  std::chrono::steady_clock::time_point burstLockOpened_;
  // Set when the receiver finishes, so a pause or a pending read ends at once.
  ScopedKernelHandle stop_;
};

// "tolv_" + channel name + ".lock" in the temporary folder.
std::wstring LockFilePathFor(const std::string& channelName);

}  // namespace zel::ipc
