#pragma once

#include <atomic>
#include <memory>

#include "foundation/CallbackHolder.h"
#include "foundation/Types.h"
#include "foundation/WinTypes.h"

namespace zel {

class StdThread;

// What a started thread needs; made on the heap by Start, copied onto the new thread's stack.
struct StdThreadContext {
  CallbackHolder body;
  u32 argument = 0;
  // The StdThread to report to, or null once it has let go. Guarded by the bookkeeping lock.
  StdThread* owner = nullptr;
  // A reference on the module that holds the thread's code, taken by Start and dropped only as
  // the thread exits, so the module cannot be unloaded under the thread.
  HMODULE module = nullptr;
};

// Runs one CallbackHolder on a new Windows thread. The link between this object and its
// thread is cut under the process-wide bookkeeping lock (StdThreadManager), so the object may
// be destroyed while its thread is still finishing: the thread then no longer reports back.
// States: not started (id 0, exit -2), starting (id -1), running (id = thread id, exit -1),
// finished (id 0, exit = the body's result).
class StdThread {
 public:
  static constexpr u32 kInfinite = 0xFFFFFFFFu;
  // Exit code of a body that threw instead of returning.
  static constexpr i32 kBodyThrew = -3;

  StdThread();
  // Starts at once when the body is set.
  explicit StdThread(const CallbackHolder& body);
  virtual ~StdThread();
  StdThread(const StdThread&) = delete;
  StdThread& operator=(const StdThread&) = delete;

  // Does nothing for an unset body or while the id is not 0 (started and not joined);
  // returns the id either way. The id is 0 when the thread could not be created.
  i64 Start(const CallbackHolder& body);
  // id > 0; with checkHandle the thread handle must also not be signalled yet.
  bool IsRunning(bool checkHandle) const;
  // True when the thread no longer runs; a starting thread counts as running. Does not wait
  // for a thread that has reported its end (what is left of it runs none of this module's
  // code), nor from the thread itself (false while its body runs).
  bool Join(u32 timeoutMs = kInfinite);
  // Lets the thread go: it runs to its end unobserved. The id stays as it was.
  virtual void Detach();

  i64 GetId() const { return id_.load(); }
  i32 GetExitCode() const { return exitCode_.load(); }

 private:
  // The thread procedure (StdThread_win.cpp), which runs RunThread.
  friend struct StdThreadEntry;
  // Everything the thread does before it leaves the module; hands out the module reference.
  static i32 RunThread(StdThreadContext* heapContext, HMODULE& module);

  struct Native;
  std::unique_ptr<Native> native_;
  std::atomic<i64> id_{0};
  std::atomic<i32> exitCode_{-2};
  StdThreadContext* context_ = nullptr;  // guarded by the bookkeeping lock
};

}  // namespace zel
