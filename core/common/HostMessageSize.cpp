#include "core/common/HostMessageSize.h"

namespace zel {

namespace {
thread_local size_t t_bytes = 0;
}  // namespace

HostMessageSizeScope::HostMessageSizeScope(size_t bytes) : previous_(t_bytes) { t_bytes = bytes; }

HostMessageSizeScope::~HostMessageSizeScope() { t_bytes = previous_; }

size_t CurrentHostMessageSize() { return t_bytes; }

}  // namespace zel
