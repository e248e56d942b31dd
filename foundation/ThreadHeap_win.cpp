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

struct ThreadHeap {
  HANDLE heap = nullptr;
  ~ThreadHeap() {
    if (heap) PoolHeap(heap);
  }
};

// Only for handing the heap on when the thread ends; the allocations find their heap through
// a Windows thread slot, which is cheaper to read.
thread_local ThreadHeap t_heap;

std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};

// The slot, made on first use: allocations may come before this file's static initializers.
DWORD Slot() {
  DWORD slot = g_slot.load(std::memory_order_acquire);
  if (slot != TLS_OUT_OF_INDEXES) return slot;
  DWORD made = TlsAlloc();
  if (!g_slot.compare_exchange_strong(slot, made)) {
    if (made != TLS_OUT_OF_INDEXES) TlsFree(made);
    return slot;
  }
  return made;
}

HANDLE CurrentHeap() {
  const DWORD slot = Slot();
  if (slot != TLS_OUT_OF_INDEXES) {
    if (HANDLE heap = TlsGetValue(slot)) return heap;
  }
  HANDLE heap = t_heap.heap;
  if (!heap) {
    heap = TakePooledHeap();
    if (!heap) heap = HeapCreate(0, 0, 0);
    // Without a heap of its own the thread shares the process heap.
    if (!heap) return GetProcessHeap();
    t_heap.heap = heap;
  }
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, heap);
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
  if (!block) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  HeapFree(header->heap, 0, header);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
