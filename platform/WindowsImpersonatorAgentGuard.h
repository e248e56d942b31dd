#pragma once

#include "foundation/Types.h"

namespace zel {

// Runs call(context) so that a structured exception (a fault; C++ exceptions are for
// RunGuarded of foundation/Guard.h) escaping it (mingw has no __try/__except) ends the call
// instead of the process. Returns 0, or the exception code with the call abandoned. The guard is a frame-based handler: a fault the called code handles
// itself never reaches it. Only faults and errors count: exceptions the system raises as
// information (debug output, thread names) and language exceptions (customer bit, C++ throw)
// pass on. The abandoned frames should own nothing that needs a destructor.
u32 RunFaultGuarded(void (*call)(void* context), void* context);

template <typename Fn>
u32 RunFaultGuarded(Fn& fn) {
  return RunFaultGuarded([](void* context) { (*static_cast<Fn*>(context))(); }, &fn);
}

}  // namespace zel
