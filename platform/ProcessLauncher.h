#pragma once

#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// Starts the executable without a window, as the interactively logged-on user when the host
// runs in a service account (falling back to an ordinary start). Returns the process id, 0 on
// failure; no handle of the new process is kept.
i64 StartProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments);

// Whether the process still runs. A process that exists but refuses access counts as running.
bool IsProcessRunning(i64 pid);

// OpenProcess, retried with narrower query rights when access is denied. Null on failure.
ScopedKernelHandle OpenProcessWithFallback(u32 access, i64 pid);

// The process's image path in out (at most 260 characters; empty on failure). The form may be
// a drive path or, when only that can be had, the native device form. Returns the length.
u32 QueryProcessImagePath(std::wstring& out, i64 pid);

// The full image path of the process; empty on failure.
FilePath GetProcessImagePath(i64 pid);

// Replaces a leading \Device\... part by its drive ("C:"); true when it did.
bool NativePathToDosPath(std::wstring& path);

}  // namespace zel
