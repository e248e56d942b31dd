#include "foundation/StdThread.h"

#include <windows.h>

#include <utility>

#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"
#include "foundation/ScopedLock.h"
#include "foundation/StdThreadManager.h"
#include "foundation/WindowsError.h"

namespace zel {

// The thread procedure, kept out of the header so that its calling convention stays a Windows
// matter.
struct StdThreadEntry {
  static unsigned long __stdcall Run(void* parameter);
};

struct StdThread::Native {
  ScopedKernelHandle handle;
  DWORD threadId = 0;  // of the thread behind handle
};

StdThread::StdThread() : native_(new Native) {}

StdThread::StdThread(const CallbackHolder& body) : StdThread() {
  if (body.IsSet()) Start(body);
}

StdThread::~StdThread() { StdThread::Detach(); }

i64 StdThread::Start(const CallbackHolder& body) {
  if (!body.IsSet() || id_.load() != 0) return id_.load();
  Detach();
  // Held until the handle and id are stored: the new thread reports only under this lock,
  // so a body that ends at once cannot have its "finished" overwritten by the id below.
  ScopedLock guard = StdThreadManager::Lock();
  exitCode_ = -2;
  id_ = -1;
  // Taken here, before the thread exists, so that the module cannot go between CreateThread
  // and the thread's first instruction. An unloaded module with a thread still in it crashes
  // the host; and a library released at unload (under the loader lock) cannot wait for its
  // threads, which need that lock to exit.
  ScopedModule module;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&StdThreadEntry::Run), module.Receive())) {
    // The thread still runs; only the guard against an unload under it is missing.
    LogLastWindowsError("StdThread::Start", "GetModuleHandleExW");
  }
  auto* context = new StdThreadContext{body, 0, this, module.Get()};
  context_ = context;
  DWORD threadId = 0;
  native_->handle.Reset(CreateThread(nullptr, 0, &StdThreadEntry::Run, context, 0, &threadId));
  if (!native_->handle.IsValid()) {
    LogLastWindowsError("StdThread::Start", "CreateThread");
    context_ = nullptr;
    delete context;
    id_ = 0;
    return 0;
  }
  module.Release();  // the thread's now
  native_->threadId = threadId;
  i64 starting = -1;
  id_.compare_exchange_strong(starting, static_cast<i64>(threadId));
  return id_.load();
}

unsigned long __stdcall StdThreadEntry::Run(void* parameter) {
  HMODULE module = nullptr;
  const auto result = static_cast<unsigned long>(
      StdThread::RunThread(static_cast<StdThreadContext*>(parameter), module));
  // Leaves through the system: when this drops the module's last reference, the module is
  // unloaded right here (its detach, and the release of the library's singletons, run on this
  // thread) and no code of it runs afterwards.
  if (module) FreeLibraryAndExitThread(module, result);
  return result;
}

i32 StdThread::RunThread(StdThreadContext* heapContext, HMODULE& module) {
  StdThreadContext context;
  {
    ScopedLock guard = StdThreadManager::Lock();
    context = std::move(*heapContext);
    if (context.owner) {
      context.owner->context_ = &context;
      context.owner->id_ = static_cast<i64>(GetCurrentThreadId());
      context.owner->exitCode_ = -1;
    }
  }
  delete heapContext;
  module = context.module;

  // Nothing may leave a thread procedure.
  int result = RunGuardedOr("StdThread::Run", static_cast<int>(kBodyThrew), [&] {
    u32 zero = 0;
    return context.body.Invoke(&zero);
  });
  // The body's own objects go before the end is reported: a Join that sees the end must not
  // race their destruction.
  RunGuarded("StdThread::Run", [&] { context.body.Reset(); });

  {
    ScopedLock guard = StdThreadManager::Lock();
    if (context.owner) {
      context.owner->id_ = 0;
      context.owner->context_ = nullptr;
      context.owner->exitCode_ = result;
    }
  }
  return result;
}

bool StdThread::IsRunning(bool checkHandle) const {
  if (id_.load() <= 0) return false;
  if (!checkHandle) return true;
  return native_->handle.IsValid() && WaitForSingleObject(native_->handle.Get(), 0) != WAIT_OBJECT_0;
}

bool StdThread::Join(u32 timeoutMs) {
  bool ended = false;
  if (native_->handle.IsValid()) {
    if (id_.load() == 0) {
      // It has reported its end: it touches neither this object nor the module's code any
      // more, and its exit may need the loader lock, which a join during the module's
      // unload holds (the unload may even run on that very thread).
      ended = true;
    } else if (native_->threadId != GetCurrentThreadId()) {
      ended = WaitForSingleObject(native_->handle.Get(), timeoutMs) == WAIT_OBJECT_0;
    }
    // From the thread itself while its body runs: never wait for one's own end.
  }
  if (ended) native_->handle.Reset();
  ScopedLock guard = StdThreadManager::Lock();
  if (ended) id_ = 0;
  if (id_.load() != 0) return false;
  // The thread is gone: forget the link without writing through it (its stack is gone too).
  context_ = nullptr;
  return true;
}

void StdThread::Detach() {
  {
    ScopedLock guard = StdThreadManager::Lock();
    if (context_) {
      context_->owner = nullptr;
      context_ = nullptr;
    }
  }
  native_->handle.Reset();
}

}  // namespace zel
