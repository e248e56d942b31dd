/*
 * Implements SlimMutex by viewing its single pointer-sized field as an SRWLOCK and passing that to
 * the exclusive-mode Win32 calls, so lock, try_lock and unlock share one word.
 */
#include "ipc/SlimMutex.h"

#include <windows.h>

namespace zel::ipc {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "SlimMutex holds an SRWLOCK in one pointer");

namespace {
SRWLOCK* Native(void*& native) { return reinterpret_cast<SRWLOCK*>(&native); }
}  // namespace

void SlimMutex::lock() { AcquireSRWLockExclusive(Native(native_)); }
bool SlimMutex::try_lock() { return TryAcquireSRWLockExclusive(Native(native_)) != 0; }
void SlimMutex::unlock() { ReleaseSRWLockExclusive(Native(native_)); }

}  // namespace zel::ipc
