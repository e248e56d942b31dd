#pragma once

namespace zel {

// Events saved on this thread while a scope lives go straight to their event files, without
// the pipe: a host thread that writes its own event because the task queue is full (the pipe
// belongs to the worker).
class FileOnlyDeliveryScope {
 public:
  FileOnlyDeliveryScope();
  ~FileOnlyDeliveryScope();
  FileOnlyDeliveryScope(const FileOnlyDeliveryScope&) = delete;
  FileOnlyDeliveryScope& operator=(const FileOnlyDeliveryScope&) = delete;
};

bool IsFileOnlyDelivery();

}  // namespace zel
