#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "foundation/Types.h"

namespace zel::ipc {

// The one log sink of the IPC library: (level word, message), both NUL-terminated UTF-8.
// Level words: "Trace", "Debug", "Info", "Warn", "Error", "Fatal".
using IpcLogSink = std::function<void(const char* level, const char* message)>;

// Hands the line to the installed sink; does nothing while none is installed. Safe from any
// thread, also while another thread replaces the sink.
void IpcLog(const char* level, const std::string& message);

// Replaces the sink; an empty function removes it. A sink being called keeps running on the
// old copy until it returns.
void IpcSetLogger(IpcLogSink sink);

// The IPC library's report of a failed Windows call, made right after it:
// "<where>: <api> failed. error_code: <code>" followed by suffix (", channel_id: " + name ...).
void IpcLogWindowsError(const char* level, const char* where, const char* api, u32 code,
                        const std::string& suffix = std::string());
// "<api> failed. error_code: <code>", for lines that carry a failure inside their own text.
std::string IpcWindowsErrorText(const char* api, u32 code);

// Logs at "Fatal" what a guard caught at where: "<where>: exception captured:<text>", or
// "<where>: unknown exception captured" when text is null; then suffix. Never throws.
void IpcLogCaught(const char* where, const char* what, const char* suffix = "") noexcept;

// The report of foundation's RunGuardedReporting for IPC threads and callbacks.
struct IpcGuardReport {
  std::string suffix;  // context appended to the line, e.g. ", channel_id: " + name
  void operator()(const char* where, const char* what) const noexcept {
    IpcLogCaught(where, what, suffix.c_str());
  }
};

// Peer-supplied bytes go into log lines only as a bounded excerpt.
constexpr std::size_t kLogExcerptBytes = 256;
std::string LogExcerpt(const std::string& text, std::size_t limit = kLogExcerptBytes);

}  // namespace zel::ipc
