#pragma once

#include "foundation/Types.h"

namespace zel {

// The shutdown sequence behind Finalize_ZelSDKCore, also run by the entry routine's detach:
// the message handler's Finalize, then every singleton released. Returns the handler's result
// (0, also without a handler).
u32 FinalizeLibrary();

// Bit 0 of the process-wide flag word: the process is ending. Set only by the library's entry
// routine when it is detached because the whole process exits; never cleared. Teardown that
// would talk to other threads (IPC channels) skips its work while it is set.
void SetProcessTerminating();
bool IsProcessTerminating();

// True while the entry routine's detach runs finalization under the loader lock: nothing may
// wait for a thread then (a thread cannot end while that lock is held).
bool IsLibraryDetaching();

// Marks the entry routine's detach for its lifetime.
class LibraryDetachScope {
 public:
  LibraryDetachScope();
  ~LibraryDetachScope();
  LibraryDetachScope(const LibraryDetachScope&) = delete;
  LibraryDetachScope& operator=(const LibraryDetachScope&) = delete;
};

}  // namespace zel
