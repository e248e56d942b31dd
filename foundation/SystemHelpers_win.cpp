#include "foundation/SystemHelpers.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "foundation/Clock.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "foundation/TokenUser.h"
#include "foundation/WindowsError.h"

namespace zel {

namespace {

// -1 means not computed yet; 0 and 1 are the stored answer. Two threads that both find -1 each do
// the lookup and store their result.
std::atomic<int> g_serviceAccount{-1};
std::atomic<int> g_serviceAccountOverride{-1};

constexpr DWORD kSetThreadNameException = 0x406D1388;

#pragma pack(push, 8)
struct ThreadNameInfo {
  DWORD type;  // 0x1000
  LPCSTR name;
  DWORD threadId;  // -1: the calling thread
  DWORD flags;
};
#pragma pack(pop)

// Continuing execution makes RaiseException return normally in SetThreadName. Other exceptions are
// passed on to the next handler, since a vectored handler sees those of the whole process.
LONG CALLBACK SwallowThreadNameException(EXCEPTION_POINTERS* info) {
  if (info && info->ExceptionRecord &&
      info->ExceptionRecord->ExceptionCode == kSetThreadNameException)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

bool IsPathAbsolute(const std::wstring& path) {
  if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'))
    return true;
  // A network path such as \\server\share also counts, with either slash; two slashes alone are
  // too short.
  return path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') &&
         (path[1] == L'\\' || path[1] == L'/');
}

}  // namespace

u64 GetCurrentPid() { return GetCurrentProcessId(); }
u64 GetCurrentTid() { return GetCurrentThreadId(); }

u64 GetTickCountMs() { return GetClock().TickMs(); }
void SleepMs(u64 ms) { GetClock().SleepMs(ms); }

bool IsServiceAccountToken() {
  // The process token's user: a thread that happens to impersonate must not decide the answer.
  TokenUser user;
  if (!user.ReadProcess(GetCurrentProcess())) {
    LogLastWindowsError("IsServiceAccountToken", user.FailedApi());
    return false;
  }
  return IsServiceAccountSid(user.Sid(), kHostServiceAccounts);
}

bool IsServiceAccount() {
  int forced = g_serviceAccountOverride.load();
  // The override is tested first and is not written to the cache, so removing it brings the real
  // answer back.
  if (forced >= 0) return forced != 0;
  int cached = g_serviceAccount.load();
  if (cached < 0) {
    cached = IsServiceAccountToken() ? 1 : 0;
    g_serviceAccount.store(cached);
  }
  return cached != 0;
}

int SetServiceAccountOverrideForTesting(int answer) {
  return g_serviceAccountOverride.exchange(answer < 0 ? -1 : (answer ? 1 : 0));
}

void SetThreadName(const char* name) {
  if (!name) return;
  // SetThreadDescription exists from Windows 10 1607 on; look it up so older systems degrade.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once, at the first call with a name; a null result is kept too.
  static SetThreadDescriptionFn setDescription = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (setDescription) setDescription(GetCurrentThread(), Utf8ToWString(name).c_str());

  // The old debugger convention is an exception C++ cannot catch here; raise it only for an
  // attached debugger, with a handler that swallows it if the debugger passes it on.
  if (!IsDebuggerPresent()) return;
  PVOID handler = AddVectoredExceptionHandler(1, SwallowThreadNameException);
  if (!handler) return;
  ThreadNameInfo info{0x1000, name, static_cast<DWORD>(-1), 0};
  // The argument count is the structure's size in pointer-sized units: 24 / 8 = 3 in a 64-bit
  // process, 16 / 4 = 4 in a 32-bit one.
  RaiseException(kSetThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  RemoveVectoredExceptionHandler(handler);
}

bool IsDebuggerAttached() { return IsDebuggerPresent() == 1; }

ModuleHandle LoadLibraryByPath(const std::wstring& path) {
  if (!IsPathAbsolute(path)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* GetProcAddressSafe(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void FreeLibrarySafe(ModuleHandle module) { ScopedModule owner(module); }

}  // namespace zel
