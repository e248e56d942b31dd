#include "platform/ReadableMemory.h"

#include <windows.h>

#include <cstdint>

namespace zel {

bool IsReadableMemory(const void* address, size_t size) {
  if (address == nullptr || size == 0) return false;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
  // Without this test a wrapped end would lie below begin, and the skipped loop would report true.
  if (begin + size < begin) return false;
  const uintptr_t end = begin + size;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                              PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                              PAGE_EXECUTE_WRITECOPY;
  uintptr_t at = begin;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info = {};
    // A failed query (an address outside the process's space) is the answer: not readable.
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT) return false;
    if ((info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    if ((info.Protect & kReadable) == 0) return false;
    // RegionSize counts from BaseAddress, not from at: 0x1234 in a one-page region has base 0x1000
    // and end 0x2000.
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    // A region must move the walk forward; anything else is a broken answer.
    if (regionEnd <= at) return false;
    at = regionEnd;
  }
  return true;
}

}  // namespace zel
