#pragma once

#include <cstdarg>
#include <string>

#include "foundation/Singleton.h"
#include "foundation/Types.h"

#if defined(__MINGW_PRINTF_FORMAT)
#define ZEL_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define ZEL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define ZEL_PRINTF_FORMAT(f, a)
#endif

namespace zel {

enum LogLevel : i32 {
  kLogOff = 0,
  kLogFatal = 1,
  kLogError = 2,
  kLogWarn = 3,
  kLogInfo = 4,
  kLogDebug = 5,
  kLogDev = 6,
};

// Where the log call's lines go. The logger (foundation/Logger.h) installs itself here when it
// is made, so the pieces it stands on (locks, handle owners, the Windows error report) log
// without including it. Without a sink, or with a null entry, no line is written.
struct LogSink {
  bool (*isEnabled)(i32 level);
  // One formatted line; called only after isEnabled said yes.
  void (*write)(i32 level, const char* text);
};

// Installs the sink; returns the one installed before.
LogSink SetLogSink(LogSink sink);

// Whether a line of that level would be written now; false while no logger exists or the
// thread is silenced. For a line whose text costs something to build outside a ZEL_LOG call.
bool IsLogEnabled(i32 level);

// Drops the calling thread's log lines while it lives. For a log target's own file work: it
// runs under the target's lock, which comes after the logger's, and a line from it would come
// back into the same target.
class ScopedLogSilence {
 public:
  ScopedLogSilence();
  ~ScopedLogSilence();
  ScopedLogSilence(const ScopedLogSilence&) = delete;
  ScopedLogSilence& operator=(const ScopedLogSilence&) = delete;
};

// Formats a printf-style line and hands it to the sink; nothing for a null or empty format or
// one the formatter rejects. Use ZEL_LOG.
void WriteLogLine(i32 level, const char* format, ...) ZEL_PRINTF_FORMAT(2, 3);

// The printf-style text; empty when the format is null or empty, or rejected.
std::string FormatLogLine(const char* format, std::va_list args);

}  // namespace zel

// The one log call of the library: ZEL_LOG(kLogError, "Class::Method: %s", text).
// It finds the logger without creating one (no logger, no line), and asks IsLogEnabled before
// the arguments are evaluated, so a disabled level costs neither the formatting nor the
// arguments.
#define ZEL_LOG(level, ...)                                                                \
  do {                                                                                     \
    const ::zel::i32 zelLogLevel_ = (level);                                               \
    if (::zel::IsLogEnabled(zelLogLevel_)) ::zel::WriteLogLine(zelLogLevel_, __VA_ARGS__); \
  } while (0)
