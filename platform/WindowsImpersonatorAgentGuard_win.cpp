#include "platform/WindowsImpersonatorAgentGuard.h"

#include <windows.h>

namespace zel {
namespace {

// __builtin_setjmp's buffer: frame pointer, resume address, stack pointer, two spare words.
struct GuardFrame {
  void* jump[5];
  volatile DWORD code;
};

// The calling thread's active frame. Native TLS rather than thread_local: the handler runs
// for exceptions on every thread while it is registered, and mingw's emulated TLS would
// allocate on a thread's first look, possibly inside a faulting heap call.
DWORD FrameSlot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

GuardFrame* CurrentFrame() {
  DWORD error = GetLastError();  // TlsGetValue clears it; the faulting thread may need it
  GuardFrame* frame = static_cast<GuardFrame*>(TlsGetValue(FrameSlot()));
  SetLastError(error);
  return frame;
}

void SetCurrentFrame(GuardFrame* frame) { TlsSetValue(FrameSlot(), frame); }

bool IsGuardedCode(DWORD code) {
  if (code & 0x20000000) return false;                  // application-defined (C++ throws)
  if ((code & 0xC0000000) == 0xC0000000) return true;  // error severity: access violations...
  return code != 0 && code < 0x10000;                  // RpcRaiseException's Win32 codes
}

// A vectored handler sees the exception first; it resumes the guarded call's frame the way
// __builtin_longjmp would, by handing the system a context with that frame's registers.
LONG CALLBACK ResumeGuardedFrame(EXCEPTION_POINTERS* info) {
  GuardFrame* frame = CurrentFrame();
  if (!frame || !info || !info->ExceptionRecord || !info->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!IsGuardedCode(code)) return EXCEPTION_CONTINUE_SEARCH;
  SetCurrentFrame(nullptr);
  frame->code = code;
  CONTEXT* context = info->ContextRecord;
  context->Rbp = reinterpret_cast<DWORD64>(frame->jump[0]);
  context->Rip = reinterpret_cast<DWORD64>(frame->jump[1]);
  context->Rsp = reinterpret_cast<DWORD64>(frame->jump[2]);
  return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) DWORD CallWithFrame(GuardFrame* frame, void (*call)(void*), void* context) {
  frame->code = 0;
  if (__builtin_setjmp(frame->jump) == 0) {
    SetCurrentFrame(frame);
    call(context);
    SetCurrentFrame(nullptr);
  }
  return frame->code;
}

}  // namespace

u32 RunGuarded(void (*call)(void* context), void* context) {
  // Registered only for the call: a handler left behind would point into this module after the
  // host unloads it.
  PVOID handler = FrameSlot() == TLS_OUT_OF_INDEXES ? nullptr : AddVectoredExceptionHandler(1, ResumeGuardedFrame);
  if (!handler) {
    call(context);
    return 0;
  }
  GuardFrame frame;
  GuardFrame* outer = CurrentFrame();
  DWORD code = CallWithFrame(&frame, call, context);
  SetCurrentFrame(outer);
  RemoveVectoredExceptionHandler(handler);
  return code;
}

}  // namespace zel
