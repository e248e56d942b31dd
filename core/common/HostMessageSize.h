#pragma once

#include <cstddef>

namespace zel {

// The length of the host's message text being handled on this thread (0 outside one): the
// task queue weighs a task by it without serializing the task again.
class HostMessageSizeScope {
 public:
  explicit HostMessageSizeScope(size_t bytes);
  ~HostMessageSizeScope();
  HostMessageSizeScope(const HostMessageSizeScope&) = delete;
  HostMessageSizeScope& operator=(const HostMessageSizeScope&) = delete;

 private:
  size_t previous_;
};

size_t CurrentHostMessageSize();

}  // namespace zel
