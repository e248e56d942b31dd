// The few Windows-backed pieces of foundation/ that the filter's expression engine reaches,
// for the native fuzz build only: the mutex spinning on its owner word, UTF-8 text kept as is,
// and a logger that is never there (the library logs nothing without one).
#include <functional>
#include <thread>
#include <string>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/TextConversion.h"

namespace zel {

namespace {

u64 NativeThreadId() {
  // Never 0, which marks a free mutex.
  return static_cast<u64>(std::hash<std::thread::id>()(std::this_thread::get_id())) | 1;
}

}  // namespace

// A spinning recursive lock on the owner word: the fuzz target runs on one thread.
bool RecursiveMutex::Lock() {
  const u64 self = NativeThreadId();
  if (owner_.load() == self) {
    count_.fetch_add(1);
    return true;
  }
  u64 free = 0;
  while (!owner_.compare_exchange_weak(free, self)) {
    free = 0;
    std::this_thread::yield();
  }
  count_.store(1);
  return true;
}

bool RecursiveMutex::Unlock() {
  if (owner_.load() != NativeThreadId()) return false;
  if (count_.fetch_sub(1) == 1) owner_.store(0);
  return true;
}

void RecursiveMutex::Close() {}

// Code points one to one: enough for names and paths the fuzz target never makes.
void Utf16ToUtf8(const std::wstring& in, std::string& out) {
  out.clear();
  for (wchar_t c : in) out += static_cast<char>(c < 0x80 ? c : '?');
}
void Utf8ToUtf16(const std::string& in, std::wstring& out) {
  out.assign(in.begin(), in.end());
}

Logger::Logger() = default;
Logger::~Logger() = default;
Logger* Logger::GetInstance(int) { return nullptr; }
Logger* Logger::GetExisting() { return nullptr; }
bool Logger::IsEnabled(i32) const { return false; }
void Logger::Log(i32, const char*, ...) {}

bool IsLogEnabled(i32) { return false; }
void WriteLogLine(i32, const char*, ...) {}
void LogGuardedException(const char*, const char*) noexcept {}
void LogCaughtException(const char*) noexcept {}

}  // namespace zel
