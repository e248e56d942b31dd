#include "ipc/IpcLog.h"

#include <atomic>
#include <memory>

namespace zel::ipc {

namespace {

// Swapped as a whole so a logging thread never sees a half-replaced function.
std::shared_ptr<const IpcLogSink>& SinkSlot() {
  static std::shared_ptr<const IpcLogSink> slot;
  return slot;
}

}  // namespace

void IpcLog(const char* level, const std::string& message) {
  std::shared_ptr<const IpcLogSink> sink = std::atomic_load(&SinkSlot());
  if (!sink || !*sink) return;
  try {
    (*sink)(level, message.c_str());
  } catch (...) {
    // A failing sink must not end a library thread.
  }
}

void IpcSetLogger(IpcLogSink sink) {
  std::shared_ptr<const IpcLogSink> next;
  // An empty function leaves next null, which turns logging off.
  if (sink) next = std::make_shared<const IpcLogSink>(std::move(sink));
  std::atomic_store(&SinkSlot(), std::move(next));
}

std::string IpcWindowsErrorText(const char* api, u32 code) {
  return std::string(api ? api : "") + " failed. error_code: " + std::to_string(code);
}

void IpcLogWindowsError(const char* level, const char* where, const char* api, u32 code,
                        const std::string& suffix) {
  IpcLog(level, std::string(where ? where : "") + ": " + IpcWindowsErrorText(api, code) + suffix);
}

void IpcLogCaught(const char* where, const char* what, const char* suffix) noexcept {
  // Building the line can itself throw, for instance on lack of memory, and an exception leaving a
  // noexcept function would end the process.
  try {
    std::string line = where ? where : "";
    if (what) {
      line += ": exception captured:";
      line += what;
    } else {
      line += ": unknown exception captured";
    }
    if (suffix) line += suffix;
    IpcLog("Fatal", line);
  } catch (...) {
    // The report itself failed (out of memory); there is nothing left to tell it with.
  }
}

std::string LogExcerpt(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The text abcdefgh with limit 4 gives abcd...(8 bytes): the limit bounds the kept part, not the
  // result, and counts bytes, so a multi-byte character may be split.
  return text.substr(0, limit) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace zel::ipc
