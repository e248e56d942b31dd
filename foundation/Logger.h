#pragma once

#include <atomic>
#include <map>
#include <string>

#include "foundation/Log.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

class LogTarget;

// "" for 0, "FATAL" ... "DEV" for 1 to 6, "UNKNOWN" otherwise.
const char* GetLogLevelName(i32 level);

// What the logger needs of the platform layer, handed in at start-up by the platform
// (InstallLoggerPlatform of platform/LoggerPlatform.h) before the first logger is made. Without
// it no marker file is seen and lines name no executable.
struct LoggerPlatform {
  // Whether a file or folder of that name is in the temporary folder.
  bool (*markerExists)(const char* name);
  // The host executable's file name without extension, UTF-8.
  std::string (*exeName)();
};

// The process-wide logger, the sink of ZEL_LOG (foundation/Log.h) from its first creation.
// Builds one line per message with level, local time, exe, process and thread, keeps a bounded
// summary of FATAL, ERROR and WARN messages, and passes each line to every registered target
// in name order. Any thread may log. Lock order: the logger's lock, then a target's own lock;
// so a target logs nothing under its own lock (ScopedLogSilence).
class Logger : public Singleton {
 public:
  // The summary drops its oldest part once it passes kSummaryLimit bytes.
  static constexpr size_t kSummaryLimit = 8192;
  static constexpr size_t kSummaryDrop = 4096;

  static Logger* GetInstance(int mode = kSingletonGetOrCreate);
  // The registry's logger without a registry look-up once it is known (every log call asks);
  // null while none exists. Valid as long as a pointer from GetInstance would be.
  static Logger* GetExisting();

  // Level ResolveLevel(-1); echo when "zelverbose" is in the temporary folder.
  Logger();
  ~Logger() override;

  // False at level 0; else whether level <= the logger's level (level 0 passes then).
  bool IsEnabled(i32 level) const;
  // printf-style; nothing when the level is disabled, the format null or empty, or rejected.
  void Log(i32 level, const char* format, ...) ZEL_PRINTF_FORMAT(3, 4);
  // Returns IsEnabled(level); writes nothing for null or empty text.
  bool WriteLine(const char* text, i32 level);

  // Sets ResolveLevel(requested); returns the previous level.
  i32 SetLevel(i32 requested);
  i32 GetLogLevel() const { return level_.load(); }
  // 6 with a debugger attached or "zeldev" in the temporary folder, 5 with "zeldebug",
  // else requested (4 when negative).
  static i32 ResolveLevel(i32 requested);

  // Banner, summary text, counts and hint at level 4; then empties the summary.
  void WriteSummary();
  bool EchoToConsole() const;

  // Stores target under name (removing it from any other name first) and returns what was
  // there. With onlyIfUnregistered a target registered anywhere stays where it is. A null
  // target removes the name.
  LogTarget* SetTarget(const std::string& name, LogTarget* target, bool onlyIfUnregistered);
  void RemoveTarget(const std::string& name);
  // First name in name order, "" when not registered.
  std::string GetTargetName(const LogTarget* target);
  void UnregisterTarget(const LogTarget* target);
  LogTarget* FindTarget(const std::string& name);
  // LogTarget::Close on every target, in name order, under the lock.
  void CloseTargets();

  std::string GetSummary();
  // Summary messages counted for level 0 to 3; 0 for any other level.
  u32 GetSummaryCount(i32 level);
  const std::string& GetExeName() const { return exeName_; }

  // Installs the platform's part; returns the one installed before.
  static LoggerPlatform SetPlatform(LoggerPlatform platform);

  // Replaces the debugger test of ResolveLevel and returns the previous one; null restores
  // IsDebuggerPresent.
  using DebuggerProbe = bool (*)();
  static DebuggerProbe SetDebuggerProbeForTesting(DebuggerProbe probe);

 private:
  void AddToSummary(i32 level, const char* text);

  std::map<std::string, LogTarget*> targets_;
  std::atomic<i32> level_{kLogInfo};
  bool echo_ = false;
  std::string summary_;
  std::string exeName_;
  u32 counters_[4] = {0, 0, 0, 0};
  RecursiveMutex lock_;
};

}  // namespace zel
