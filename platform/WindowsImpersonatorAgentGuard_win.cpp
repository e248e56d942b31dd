#include "platform/WindowsImpersonatorAgentGuard.h"

#include <windows.h>

#include <excpt.h>

#include "foundation/WindowsError.h"

namespace zel {
namespace {

// The code of the fault that ended the innermost guarded call of this thread. Native TLS
// rather than thread_local: the filter runs inside the faulting call, possibly a heap call,
// and mingw's emulated TLS would allocate on a thread's first look.
// The index is given back when the module unloads, so load/unload cycles do not use up the
// process's TLS indexes.
class TlsIndex {
 public:
  TlsIndex() : index_(TlsAlloc()) {
    // Without a slot the calls still run, unguarded.
    if (index_ == TLS_OUT_OF_INDEXES) LogLastWindowsError("TlsIndex::TlsIndex", "TlsAlloc");
  }
  ~TlsIndex() {
    if (index_ != TLS_OUT_OF_INDEXES) TlsFree(index_);
  }
  DWORD Get() const { return index_; }

 private:
  DWORD index_;
};

DWORD CodeSlot() {
  static const TlsIndex slot;
  return slot.Get();
}

bool IsGuardedCode(DWORD code) {
  if (code & 0x20000000) return false;                  // application-defined (C++ throws)
  if ((code & 0xC0000000) == 0xC0000000) return true;  // error severity: access violations...
  return code != 0 && code < 0x10000;                  // RpcRaiseException's Win32 codes
}

}  // namespace
}  // namespace zel

extern "C" {
// The filter of the guard's scope (named by the scope table, hence C linkage). It is asked
// only for exceptions that every handler inside the call declined.
__attribute__((used)) static LONG ZelGuardFilter(EXCEPTION_POINTERS* info, void* /*frame*/) {
  if (!info || !info->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!zel::IsGuardedCode(code)) return EXCEPTION_CONTINUE_SEARCH;
  DWORD error = GetLastError();  // TlsGetValue clears it; a handler further out may need it
  auto* target = static_cast<volatile DWORD*>(TlsGetValue(zel::CodeSlot()));
  SetLastError(error);
  if (!target) return EXCEPTION_CONTINUE_SEARCH;
  *target = code;
  return EXCEPTION_EXECUTE_HANDLER;
}
}

namespace zel {
namespace {

// A frame-based handler scope (mingw's x64 __try1/__except1: a scope table over
// __C_specific_handler) around the call. The system walks the frames from the fault outwards,
// so handlers of the called code run first; when the filter takes the exception, the system
// unwinds the call (running the callee's __finally blocks and restoring this frame's
// registers) and resumes after the scope. The scope's labels are fixed names: one such
// function in this file, never inlined or cloned.
__attribute__((noinline, noclone)) void CallInGuardScope(void (*call)(void*), void* context) {
  __try1(ZelGuardFilter)
  asm volatile("" ::: "memory");
  call(context);
  asm volatile("" ::: "memory");
  __except1
}

}  // namespace

u32 RunFaultGuarded(void (*call)(void* context), void* context) {
  if (CodeSlot() == TLS_OUT_OF_INDEXES) {
    call(context);
    return 0;
  }
  volatile DWORD code = 0;
  // Restored also when a C++ exception leaves the call: an outer guard's fault must not be
  // written into this frame once it is gone.
  struct RestoreOuter {
    void* outer = TlsGetValue(CodeSlot());
    ~RestoreOuter() { TlsSetValue(CodeSlot(), outer); }
  } restore;
  TlsSetValue(CodeSlot(), const_cast<DWORD*>(&code));
  CallInGuardScope(call, context);
  return code;
}

}  // namespace zel
