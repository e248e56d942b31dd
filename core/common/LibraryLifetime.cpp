#include "core/common/LibraryLifetime.h"

#include <atomic>

#include "foundation/Types.h"

namespace zel {

namespace {

constexpr u32 kProcessTerminating = 1;

std::atomic<u32> g_processFlags{0};
std::atomic<bool> g_detaching{false};

}  // namespace

void SetProcessTerminating() { g_processFlags.fetch_or(kProcessTerminating); }

bool IsProcessTerminating() { return (g_processFlags.load() & kProcessTerminating) != 0; }

bool IsLibraryDetaching() { return g_detaching.load(); }

LibraryDetachScope::LibraryDetachScope() { g_detaching.store(true); }

LibraryDetachScope::~LibraryDetachScope() { g_detaching.store(false); }

}  // namespace zel
