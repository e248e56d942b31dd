#pragma once

namespace zel {

// Hands the logger the platform calls it needs (marker files in the temporary folder, the
// executable's name). Called at start-up, before the first logger is made; repeating it does
// no harm.
void InstallLoggerPlatform();

}  // namespace zel
