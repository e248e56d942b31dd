#pragma once

#include "foundation/Logger.h"

// Formats only when the level is on.
#define ZEL_CONSENT_LOG(level, ...)                                   \
  do {                                                                \
    ::zel::Logger* zelConsentLogger = ::zel::Logger::GetInstance();   \
    if (zelConsentLogger && zelConsentLogger->IsEnabled(level))       \
      zelConsentLogger->Log(level, __VA_ARGS__);                      \
  } while (0)
