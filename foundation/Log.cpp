/*
 * Carries log lines to the sink functions held in two process-wide atomics, and drops them while
 * these are null. ZEL_LOG asks IsLogEnabled first; WriteLogLine then builds the text with
 * FormatLogLine and passes it on. A per-thread silence count stops both steps.
 */
#include "foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace zel {
namespace {

using SinkEnabledFn = bool (*)(i32);
using SinkWriteFn = void (*)(i32, const char*);

std::atomic<SinkEnabledFn> g_sinkEnabled{nullptr};
std::atomic<SinkWriteFn> g_sinkWrite{nullptr};

// A count, not a flag, so scopes can nest: two take it to 2, and the inner one's end leaves 1,
// still silent.
thread_local int t_silenced = 0;

}  // namespace

LogSink SetLogSink(LogSink sink) {
  LogSink previous{g_sinkEnabled.exchange(sink.isEnabled), g_sinkWrite.exchange(sink.write)};
  return previous;
}

ScopedLogSilence::ScopedLogSilence() { ++t_silenced; }
ScopedLogSilence::~ScopedLogSilence() { --t_silenced; }

bool IsLogEnabled(i32 level) {
  if (t_silenced > 0) return false;
  SinkEnabledFn enabled = g_sinkEnabled.load(std::memory_order_acquire);
  return enabled && enabled(level);
}

std::string FormatLogLine(const char* format, std::va_list args) {
  if (!format || !*format) return std::string();
  std::va_list counting;
  // Measuring uses up the list it reads, so it gets a copy and args stays fresh for the second
  // pass.
  va_copy(counting, args);
  int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length <= 0) return std::string();
  // The measured length leaves out the terminator: "abc" gives 3 and needs 4 bytes.
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (written <= 0) return std::string();
  return std::string(buffer.data());
}

void WriteLogLine(i32 level, const char* format, ...) {
  SinkWriteFn write = g_sinkWrite.load(std::memory_order_acquire);
  if (!write || t_silenced > 0) return;
  std::va_list args;
  va_start(args, format);
  std::string line;
  try {
    line = FormatLogLine(format, args);
  } catch (...) {
    // A line that cannot be built is dropped; logging never throws at its caller.
  }
  va_end(args);
  // Empty covers both a rejected format and a caught exception.
  if (!line.empty()) write(level, line.c_str());
}

}  // namespace zel
