#pragma once

#include <string>

#include "foundation/Types.h"
#include "foundation/WinTypes.h"
#include "foundation/WindowsError.h"

namespace zel {

using ModuleHandle = HMODULE;

u64 GetCurrentPid();
u64 GetCurrentTid();

// Ticks and sleeping go through the injectable clock.
u64 GetTickCountMs();
void SleepMs(u64 ms);

// Whether the process runs as LocalSystem or LocalService (kHostServiceAccounts of
// TokenUser.h); computed once from the process token's user (never the calling thread's token,
// which may be impersonating) and cached.
bool IsServiceAccount();
bool IsServiceAccountToken();
// -1 removes the override; 0 or 1 force the answer (Wine never runs as a service account).
// Returns the override in force before.
int SetServiceAccountOverrideForTesting(int answer);

// Names the calling thread for debuggers. A null name does nothing.
void SetThreadName(const char* name);

bool IsDebuggerAttached();

// Loads a library from a full path only, with the folder of that path searched for its
// dependencies; a relative or bare name is refused (null) so the search order never picks a
// library of this SDK from elsewhere.
ModuleHandle LoadLibraryByPath(const std::wstring& path);
void* GetProcAddressSafe(ModuleHandle module, const char* name);
// The export as a function of its real type Fn; null when missing. The one cast of an export:
// through GetProcAddressSafe's void*, so no function-type cast is needed anywhere.
template <typename Fn>
Fn GetProcAddressAs(ModuleHandle module, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddressSafe(module, name));
}
void FreeLibrarySafe(ModuleHandle module);

}  // namespace zel
