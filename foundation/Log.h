#pragma once

#include "foundation/Logger.h"
#include "foundation/Singleton.h"

// The one log call of the library: ZEL_LOG(kLogError, "Class::Method: %s", text).
// It finds the logger without creating one (no logger, no line), and asks IsEnabled before the
// arguments are evaluated, so a disabled level costs neither the formatting nor the arguments.
// Levels are the named kLog... values of Logger.h.
#define ZEL_LOG(level, ...)                                                           \
  do {                                                                                \
    const ::zel::i32 zelLogLevel_ = (level);                                          \
    if (::zel::Logger* zelLogger_ = ::zel::Logger::GetInstance(::zel::kSingletonGetOnly)) { \
      if (zelLogger_->IsEnabled(zelLogLevel_)) zelLogger_->Log(zelLogLevel_, __VA_ARGS__); \
    }                                                                                 \
  } while (0)
