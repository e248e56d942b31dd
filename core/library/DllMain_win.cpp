// The library's entry routine: no work on attach; finalization on detach.
#include <windows.h>

#include "core/common/LibraryLifetime.h"
#include "foundation/Guard.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) {
    zel::RunGuarded("DllMain", [&] {
      // A non-null reserved pointer: the whole process is ending, its other threads are gone.
      if (reserved) zel::SetProcessTerminating();
      zel::LibraryDetachScope detaching;
      zel::FinalizeLibrary();
    });
  }
  return TRUE;
}
