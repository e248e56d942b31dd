#pragma once

#include <string>

#include "foundation/ScopedHandle.h"
#include "foundation/Types.h"

namespace zel::ipc {

// The server pipe's security descriptor from BuildPipeSddl; false with the error code when the
// SID is missing or the text is refused.
bool BuildPipeSecurityDescriptor(const std::string& userSid, ScopedLocalMemory& descriptor,
                                 u32& error);

}  // namespace zel::ipc
