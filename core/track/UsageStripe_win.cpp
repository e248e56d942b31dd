#include "core/track/UsageStripe.h"

#include <windows.h>

namespace zel {

std::size_t UsageStripe::OfCurrentThread() {
  // Thread ids are multiples of four and mostly close together: spread them by a multiply.
  const u64 id = GetCurrentThreadId() >> 2;
  return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ull) >> 32) & (kStripes - 1);
}

}  // namespace zel
