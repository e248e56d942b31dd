#pragma once

namespace zel {

// An output of log lines. The logger does not own its targets. The members below are defined
// with the logger (Logger.cpp), which keeps the registry they enter.
//
// Registration: a target is registered with the logger only once it is whole, so a log call
// on another thread never reaches a half-built or half-destroyed object. The most-derived
// class calls Register() as the last step of its constructor and Unregister() as the first
// step of its destructor, before it tears down anything Write uses and before it takes a lock
// of its own (lock order: the logger's lock, then the target's). Unregister waits for a write
// in progress to finish. The base destructor unregisters again as a safety net only.
class LogTarget {
 public:
  LogTarget(const LogTarget&) = delete;
  LogTarget& operator=(const LogTarget&) = delete;

  // One complete line, CR LF included. Called with the logger's lock held.
  virtual void Write(const char* line) = 0;
  // Releases the target's resource; it may reopen on the next write.
  virtual void Close() {}
  virtual ~LogTarget();

 protected:
  LogTarget() = default;

  // Registers under "ZelSDK" with the logger, created when missing; a target registered there
  // before is replaced (not destroyed).
  void Register();
  // Removes the target from the logger, if the logger still exists. Safe to repeat.
  void Unregister();
};

}  // namespace zel
