/*
 * Wraps an unnamed Windows semaphore whose handle is closed with the object.
 */
#include "foundation/Semaphore.h"

#include <windows.h>

#include "foundation/ScopedHandle.h"
#include "foundation/WindowsError.h"

namespace zel {

struct Semaphore::Native {
  ScopedKernelHandle handle;
};

Semaphore::Semaphore(i32 initialCount, i32 maximumCount) : native_(new Native) {
  native_->handle.Reset(CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr));
  // The object exists even without a handle; Wait and Release then return false.
  if (!native_->handle.IsValid()) LogLastWindowsError("Semaphore::Semaphore", "CreateSemaphoreW");
}

Semaphore::~Semaphore() = default;

// After false no count was taken, so the caller must not Release.
bool Semaphore::Wait() { return WaitForSingleObject(native_->handle.Get(), INFINITE) == WAIT_OBJECT_0; }

bool Semaphore::Release() { return ReleaseSemaphore(native_->handle.Get(), 1, nullptr) != FALSE; }

}  // namespace zel
