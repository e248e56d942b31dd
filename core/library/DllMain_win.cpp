// The library's entry routine: no work on attach; finalization on detach.
#include <windows.h>

#include "core/common/CallGate.h"
#include "core/common/LibraryLifetime.h"
#include "foundation/Guard.h"
#include "foundation/SingletonManager.h"

namespace {

// At process exit the other threads were killed wherever they were. One that was inside the
// library (a call in flight, a finalization, the worker's timer tick) may hold a lock for
// ever: then nothing is released, and so nothing waits for it.
bool ThreadWasInsideAtExit() {
  return zel::CallsInFlight() > zel::OwnCalls() ||
         (zel::IsCallGateClosed() && !zel::IsFinalizingThread()) ||
         zel::LibraryThreadsInside() > 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) {
    zel::RunGuarded("DllMain", [&] {
      // A non-null reserved pointer: the whole process is ending, its other threads are gone.
      if (reserved) {
        zel::SetProcessTerminating();
        if (ThreadWasInsideAtExit()) {
          zel::SingletonManager::AbandonAtExit();
          return;
        }
      }
      zel::LibraryDetachScope detaching;
      zel::FinalizeLibrary();
    });
  }
  return TRUE;
}
