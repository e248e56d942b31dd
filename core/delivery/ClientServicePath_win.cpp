#include "core/delivery/ClientServicePath.h"

#include <windows.h>

#include "foundation/WindowsError.h"

namespace zel {

// Shared for reading only: the file that was checked cannot be written, renamed or deleted
// before it is started, and the start itself can still open it.
ScopedFileHandle HoldFileForStart(const FilePath& file) {
  ScopedFileHandle held(CreateFileW(file.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) LogLastWindowsError("LaunchClientService", "CreateFileW");
  return held;
}

}  // namespace zel
