#pragma once

#include "foundation/Types.h"

namespace zel {

// The process-wide gate around the library's exports. Every call holds a pass while it runs.
// Finalization closes the gate: a call that arrives then waits until it opens again, and
// finds the library released and starts it afresh; the calls already inside are waited for,
// with a bound, before anything they use is released. A thread that holds a pass already (a
// call that re-enters the library, a Windows callback during a call) passes straight on.
// A pass costs two atomic operations while the gate is open.
class CallPass {
 public:
  CallPass();
  ~CallPass();
  CallPass(const CallPass&) = delete;
  CallPass& operator=(const CallPass&) = delete;
};

// Closes the gate for the calling thread; closings are serialised (a second closer waits for
// the first to reopen). Returns at once: the calls inside go on.
void CloseCallGate();
// While closed by this thread: waits up to boundMs for every other thread's call to leave.
// True when none is inside any more.
bool WaitForCallsToLeave(i64 boundMs);
// Opens the gate closed by this thread and lets the waiting calls in.
void OpenCallGate();

// A finalization has closed the gate: waits of calls inside end early, and so does every
// wind-up but the finalizing thread's own.
bool IsCallGateClosed();
bool IsFinalizingThread();

// Passes held now, by every thread; at process exit the passes of killed threads stay counted.
u32 CallsInFlight();
// The calling thread's own passes.
u32 OwnCalls();

// A library thread in a stretch in which it takes locks that the exit's finalization takes
// for writing (the worker's timer ticks): at process exit a count above 0 says a killed thread
// may hold one of them.
class LibraryThreadScope {
 public:
  LibraryThreadScope();
  ~LibraryThreadScope();
  LibraryThreadScope(const LibraryThreadScope&) = delete;
  LibraryThreadScope& operator=(const LibraryThreadScope&) = delete;
};
u32 LibraryThreadsInside();

// Closes the gate for one scope and opens it again at its end.
class CallGateClosing {
 public:
  CallGateClosing() { CloseCallGate(); }
  ~CallGateClosing() { OpenCallGate(); }
  CallGateClosing(const CallGateClosing&) = delete;
  CallGateClosing& operator=(const CallGateClosing&) = delete;
};

}  // namespace zel
