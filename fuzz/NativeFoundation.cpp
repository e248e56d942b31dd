// The few Windows-backed pieces of foundation/ that the filter's expression engine reaches,
// for the native fuzz build only: the mutex on the standard library, UTF-8 text kept as is,
// and a logger that is never there (the library logs nothing without one).
#include <mutex>
#include <string>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/TextConversion.h"

namespace zel {

struct RecursiveMutex::Native {
  std::recursive_mutex mutex;
};

RecursiveMutex::RecursiveMutex() : native_(new Native()) {}
RecursiveMutex::~RecursiveMutex() = default;

bool RecursiveMutex::Lock() {
  if (!native_) return false;
  native_->mutex.lock();
  count_.fetch_add(1);
  return true;
}

bool RecursiveMutex::Unlock() {
  if (!native_) return false;
  count_.fetch_sub(1);
  native_->mutex.unlock();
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
