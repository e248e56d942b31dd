#pragma once

#include "foundation/Logger.h"
#include "foundation/Singleton.h"

namespace zel {

// Whether a line of that level would be written now; false while no logger exists. For a line
// whose text costs something to build outside a ZEL_LOG call.
inline bool IsLogEnabled(i32 level) {
  Logger* logger = Logger::GetExisting();
  return logger && logger->IsEnabled(level);
}

}  // namespace zel

// The one log call of the library: ZEL_LOG(kLogError, "Class::Method: %s", text).
// It finds the logger without creating one (no logger, no line), and asks IsEnabled before the
// arguments are evaluated, so a disabled level costs neither the formatting nor the arguments.
// Levels are the named kLog... values of Logger.h.
#define ZEL_LOG(level, ...)                                                           \
  do {                                                                                \
    const ::zel::i32 zelLogLevel_ = (level);                                          \
    if (::zel::Logger* zelLogger_ = ::zel::Logger::GetExisting()) {                     \
      if (zelLogger_->IsEnabled(zelLogLevel_)) zelLogger_->Log(zelLogLevel_, __VA_ARGS__); \
    }                                                                                 \
  } while (0)
