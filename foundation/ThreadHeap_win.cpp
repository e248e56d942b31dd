// The library's operator new and delete: each thread allocates from a Windows heap of its own,
// so threads that allocate at the same time do not queue on the process heap's one lock (a
// host's threads calling "TrackEvent" together did). A block records its heap and goes back to
// it from whichever thread frees it. A thread's heap is handed to a later thread once it ends;
// heaps are never destroyed, as blocks of them may outlive their thread.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {

// Whether the process is ending: its other threads are gone then, and one of them may have
// died holding a thread heap's lock. From then on blocks are not given back (the process
// frees everything) and new ones come from the process heap, which Windows keeps usable.
using ShutdownProbe = BOOLEAN(WINAPI*)();
std::atomic<ShutdownProbe> g_shutdownProbe{nullptr};

BOOLEAN WINAPI NeverShuttingDown() { return FALSE; }

bool ProcessIsEnding() {
  ShutdownProbe probe = g_shutdownProbe.load(std::memory_order_acquire);
  if (!probe) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    probe = ntdll ? reinterpret_cast<ShutdownProbe>(
                        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                  : nullptr;
    if (!probe) probe = &NeverShuttingDown;
    g_shutdownProbe.store(probe, std::memory_order_release);
  }
  return probe() != FALSE;
}

// In front of every block, keeping its 16-byte alignment.
struct alignas(16) BlockHeader {
  HANDLE heap;
};

SRWLOCK g_poolLock = SRWLOCK_INIT;
// Heaps of ended threads, linked through their first block: nothing of the library's own heap
// is needed to keep the pool.
struct PooledHeap {
  HANDLE heap;
  PooledHeap* next;
};
PooledHeap* g_pool = nullptr;

HANDLE TakePooledHeap() {
  AcquireSRWLockExclusive(&g_poolLock);
  PooledHeap* top = g_pool;
  if (top) g_pool = top->next;
  ReleaseSRWLockExclusive(&g_poolLock);
  if (!top) return nullptr;
  HANDLE heap = top->heap;
  HeapFree(heap, 0, top);
  return heap;
}

void PoolHeap(HANDLE heap) {
  auto* entry = static_cast<PooledHeap*>(HeapAlloc(heap, 0, sizeof(PooledHeap)));
  if (!entry) return;  // left unused: its blocks still go back to it
  entry->heap = heap;
  AcquireSRWLockExclusive(&g_poolLock);
  entry->next = g_pool;
  g_pool = entry;
  ReleaseSRWLockExclusive(&g_poolLock);
}

// The fiber-local slot holding the thread's heap; its callback hands the heap on when the
// thread ends. A slot rather than a thread_local object: those keep this module loaded for as
// long as each thread that allocated lives.
std::atomic<DWORD> g_slot{FLS_OUT_OF_INDEXES};
std::atomic<bool> g_slotClosed{false};

void WINAPI OnThreadEnd(void* heap) {
  if (heap && !ProcessIsEnding()) PoolHeap(static_cast<HANDLE>(heap));
}

// The slot, made on first use: allocations may come before this file's static initializers.
DWORD Slot() {
  DWORD slot = g_slot.load(std::memory_order_acquire);
  if (slot != FLS_OUT_OF_INDEXES || g_slotClosed.load()) return slot;
  DWORD made = FlsAlloc(&OnThreadEnd);
  if (!g_slot.compare_exchange_strong(slot, made)) {
    if (made != FLS_OUT_OF_INDEXES) FlsFree(made);
    return slot;
  }
  return made;
}

// At unload the slot goes, with its callback (which runs for the heaps still held); later
// allocations share the process heap.
struct SlotCloser {
  ~SlotCloser() {
    g_slotClosed = true;
    const DWORD slot = g_slot.exchange(FLS_OUT_OF_INDEXES);
    if (slot != FLS_OUT_OF_INDEXES && !ProcessIsEnding()) FlsFree(slot);
  }
} g_slotCloser;

HANDLE CurrentHeap() {
  if (ProcessIsEnding()) return GetProcessHeap();
  const DWORD slot = Slot();
  if (slot == FLS_OUT_OF_INDEXES) return GetProcessHeap();
  if (HANDLE heap = FlsGetValue(slot)) return heap;
  HANDLE heap = TakePooledHeap();
  if (!heap) heap = HeapCreate(0, 0, 0);
  // Without a heap of its own the thread shares the process heap.
  if (!heap) return GetProcessHeap();
  FlsSetValue(slot, heap);
  return heap;
}

void* Allocate(std::size_t size) noexcept {
  HANDLE heap = CurrentHeap();
  auto* header = static_cast<BlockHeader*>(HeapAlloc(heap, 0, sizeof(BlockHeader) + size));
  if (!header) return nullptr;
  header->heap = heap;
  return header + 1;
}

}  // namespace

void* operator new(std::size_t size) {
  for (;;) {
    if (void* block = Allocate(size ? size : 1)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept {
  if (!block || ProcessIsEnding()) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  HeapFree(header->heap, 0, header);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
