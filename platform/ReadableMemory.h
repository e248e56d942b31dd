#pragma once

#include <cstddef>

namespace zel {

// True when every byte of [address, address + size) lies in committed memory of this process
// that can be read without a fault: readable protection, no guard page. A null address, a
// size of 0 or a range that wraps around gives false. The answer can go stale if another
// thread frees the memory afterwards.
bool IsReadableMemory(const void* address, size_t size);

}  // namespace zel
