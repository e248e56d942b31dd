#include "foundation/NamedMutex.h"

#include <windows.h>

#include "foundation/Log.h"
#include "foundation/ScopedHandle.h"
#include "foundation/WindowsError.h"

namespace zel {

struct NamedMutex::Native {
  ScopedKernelHandle handle;
};

NamedMutex::NamedMutex(const wchar_t* name) : native_(new Native) {
  if (name && *name) Open(name);
}

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::HasHandle() const { return native_->handle.IsValid(); }

void NamedMutex::Open(const wchar_t* name) {
  Close();
  name_ = name ? name : L"";
  if (name_.empty()) return;
  native_->handle.Reset(CreateMutexW(nullptr, TRUE, name_.c_str()));
  DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) {
    owned_ = native_->handle.IsValid();
  } else if (error == ERROR_ACCESS_DENIED) {
    // Made by a more privileged process: open it with just the right to wait on it.
    native_->handle.Reset(OpenMutexW(SYNCHRONIZE, FALSE, name_.c_str()));
    if (!native_->handle.IsValid()) {
      LogLastWindowsError("NamedMutex::Open", "OpenMutexW");
      return;
    }
    TryLock();
  } else if (error == ERROR_ALREADY_EXISTS) {
    // The initial ownership asked for is ignored for an existing mutex.
    TryLock();
  }
  if (!native_->handle.IsValid()) LogWindowsError("NamedMutex::Open", "CreateMutexW", error);
}

bool NamedMutex::TryLock() {
  if (owned_) return true;
  if (!native_->handle.IsValid()) return false;
  DWORD result = WaitForSingleObject(native_->handle.Get(), 0);
  // WAIT_ABANDONED also hands us the mutex; refusing it would keep it held for ever.
  owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  if (result == WAIT_ABANDONED) {
    ZEL_LOG(kLogWarn, "NamedMutex::TryLock: mutex was abandoned by its owner; taken over");
  }
  return owned_;
}

bool NamedMutex::Unlock() {
  if (owned_ && native_->handle.IsValid()) {
    // A release from a thread that does not own it fails; the owner can still unlock.
    if (ReleaseMutex(native_->handle.Get())) owned_ = false;
  }
  return !owned_;
}

void NamedMutex::Close() {
  Unlock();
  native_->handle.Reset();
  owned_ = false;
  name_.clear();
}

}  // namespace zel
