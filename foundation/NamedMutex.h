#pragma once

#include <memory>
#include <string>

namespace zel {

// An inter-process mutex that is only ever tried, never waited for. Ownership is per thread:
// the thread that opened or tried it must unlock it. Never reports errors: a name Windows
// rejects leaves the object without a handle and not owned.
class NamedMutex {
 public:
  // An empty or null name leaves the object closed.
  explicit NamedMutex(const wchar_t* name = nullptr);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Closes whatever was open, then creates or opens the mutex and tries to own it.
  void Open(const wchar_t* name);
  // True at once when owned; otherwise one try without waiting. A mutex abandoned by a
  // process that ended holding it is granted by Windows and counts as owned.
  bool TryLock();
  // Releases only a mutex this object owns; true when not owned afterwards.
  bool Unlock();
  void Close();

  bool IsOwned() const { return owned_; }
  bool HasHandle() const;
  const std::wstring& Name() const { return name_; }

 private:
  struct Native;
  std::unique_ptr<Native> native_;
  std::wstring name_;
  bool owned_ = false;
};

}  // namespace zel
