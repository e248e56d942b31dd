/*
 * Frees each kind of Windows resource with its matching call and reports the outcome in one way.
 * Every Close passes CloseKeepingError a lambda that yields a Win32 error code, ERROR_SUCCESS
 * meaning done; the helper logs any other code and returns whether the close worked. Calls that
 * answer with a BOOL or a pointer get their code through ErrorUnless.
 */
#include "foundation/ScopedHandle.h"

#include <windows.h>

#include <ntsecapi.h>
#include <objbase.h>
#include <userenv.h>
#include <wtsapi32.h>

#include "foundation/WindowsError.h"

namespace zel {
namespace {

constexpr const char* kWhere = "ScopedResource::Close";

// The close keeps the caller's last error; a failure is logged with the close's own code.
template <typename Call>
bool CloseKeepingError(const char* api, Call call) {
  // Saved first and restored last, because both the close and the logging can overwrite it.
  DWORD before = GetLastError();
  DWORD code = call();
  if (code != ERROR_SUCCESS) LogWindowsError(kWhere, api, code);
  SetLastError(before);
  return code == ERROR_SUCCESS;
}

DWORD ErrorUnless(bool ok) {
  if (ok) return ERROR_SUCCESS;
  DWORD code = GetLastError();
  // A failed call that left the last error at 0 would otherwise count as a success.
  return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code;
}

}  // namespace

bool KernelHandleTraits::Close(Type h) {
  return CloseKeepingError("CloseHandle", [h] { return ErrorUnless(CloseHandle(h) != FALSE); });
}

bool FindHandleTraits::Close(Type h) {
  return CloseKeepingError("FindClose", [h] { return ErrorUnless(FindClose(h) != FALSE); });
}

bool LocalMemoryTraits::Close(Type h) {
  // LocalFree returns null on success and the handle itself on failure.
  return CloseKeepingError("LocalFree", [h] { return ErrorUnless(LocalFree(h) == nullptr); });
}

bool AllocatedSidTraits::Close(Type h) {
  return CloseKeepingError("FreeSid", [h] { return ErrorUnless(FreeSid(h) == nullptr); });
}

bool RegistryKeyTraits::Close(Type h) {
  // RegCloseKey returns its error code directly, so the last error is not consulted.
  return CloseKeepingError("RegCloseKey", [h] { return static_cast<DWORD>(RegCloseKey(h)); });
}

bool ModuleTraits::Close(Type h) {
  return CloseKeepingError("FreeLibrary", [h] { return ErrorUnless(FreeLibrary(h) != FALSE); });
}

bool WtsMemoryTraits::Close(Type p) {
  return CloseKeepingError("WTSFreeMemory", [p] {
    // Returns nothing, so there is no failure to report.
    WTSFreeMemory(p);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

bool WtsServerTraits::Close(Type h) {
  return CloseKeepingError("WTSCloseServer", [h] {
    WTSCloseServer(h);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

bool LsaBufferTraits::Close(Type p) {
  return CloseKeepingError("LsaFreeReturnBuffer", [p] {
    NTSTATUS status = LsaFreeReturnBuffer(p);
    // Translated so that the log gets a Win32 code here too, not an NTSTATUS.
    return status == 0 ? static_cast<DWORD>(ERROR_SUCCESS) : LsaNtStatusToWinError(status);
  });
}

bool CoTaskMemoryTraits::Close(Type p) {
  return CloseKeepingError("CoTaskMemFree", [p] {
    CoTaskMemFree(p);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

bool EnvironmentBlockTraits::Close(Type p) {
  return CloseKeepingError("DestroyEnvironmentBlock",
                           [p] { return ErrorUnless(DestroyEnvironmentBlock(p) != FALSE); });
}

}  // namespace zel
