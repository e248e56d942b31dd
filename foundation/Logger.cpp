#include "foundation/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/LogTarget.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TimeUtils.h"

namespace zel {
namespace {

constexpr const char* kMarkerDev = "zeldev";
constexpr const char* kMarkerDebug = "zeldebug";
constexpr const char* kMarkerVerbose = "zelverbose";

// The registry's logger once an accessor has seen it; cleared by its destructor. Spares every
// log call the registry lock (a kernel mutex) and the name look-up.
std::atomic<Logger*> g_knownLogger{nullptr};

std::atomic<Logger::DebuggerProbe> g_debuggerProbe{&IsDebuggerAttached};

bool NoMarker(const char*) { return false; }
std::string NoExeName() { return std::string(); }

// Both hooks start at a no-op and SetPlatform swaps null for one, so they are called without a
// null check.
std::atomic<bool (*)(const char*)> g_markerExists{&NoMarker};
std::atomic<std::string (*)()> g_exeName{&NoExeName};

bool MarkerExists(const char* name) { return g_markerExists.load()(name); }

void WriteToConsole(const std::string& text) {
  if (text.empty()) return;
  std::printf("%s", text.c_str());
  std::fflush(stdout);
}

// Continuation bytes start with the bits 10: 0xA9 masks to 0x80, while a lead byte such as 0xC3
// masks to 0xC0.
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The log call's way to the logger; it finds the logger on each line, so it stays valid
// across the logger's destruction and re-creation.
bool SinkIsEnabled(i32 level) {
  Logger* logger = Logger::GetExisting();
  return logger && logger->IsEnabled(level);
}

void SinkWrite(i32 level, const char* text) {
  if (Logger* logger = Logger::GetExisting()) logger->WriteLine(text, level);
}

constexpr const char* kDefaultTargetName = "ZelSDK";

}  // namespace

const char* GetLogLevelName(i32 level) {
  switch (level) {
    case kLogOff: return "";
    case kLogFatal: return "FATAL";
    case kLogError: return "ERROR";
    case kLogWarn: return "WARN";
    case kLogInfo: return "INFO";
    case kLogDebug: return "DEBUG";
    case kLogDev: return "DEV";
    default: return "UNKNOWN";
  }
}

// The release store pairs with the acquire in GetExisting, so a thread that takes the cached
// pointer also sees the finished object behind it.
Logger* Logger::GetInstance(int mode) {
  Logger* logger = GetSingletonInstance<Logger>(mode, kLoggerSingleton);
  if (logger) g_knownLogger.store(logger, std::memory_order_release);
  return logger;
}

Logger* Logger::GetExisting() {
  if (Logger* known = g_knownLogger.load(std::memory_order_acquire)) return known;
  return GetInstance(kSingletonGetOnly);
}

Logger::Logger()
    : level_(ResolveLevel(-1)),
      echo_(MarkerExists(kMarkerVerbose)),
      exeName_(g_exeName.load()()) {
  SetLogSink({&SinkIsEnabled, &SinkWrite});
}

// Clears the cache only if it holds this object, so destroying another Logger leaves the
// registered one reachable.
Logger::~Logger() {
  Logger* self = this;
  g_knownLogger.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

LoggerPlatform Logger::SetPlatform(LoggerPlatform platform) {
  LoggerPlatform previous{g_markerExists.load(), g_exeName.load()};
  g_markerExists.store(platform.markerExists ? platform.markerExists : &NoMarker);
  g_exeName.store(platform.exeName ? platform.exeName : &NoExeName);
  return previous;
}

Logger::DebuggerProbe Logger::SetDebuggerProbeForTesting(DebuggerProbe probe) {
  return g_debuggerProbe.exchange(probe ? probe : &IsDebuggerAttached);
}

// Lower numbers are more severe: at level 2, lines of level 1 and 2 pass and 3 does not.
bool Logger::IsEnabled(i32 level) const {
  i32 current = level_.load(std::memory_order_relaxed);
  return current != kLogOff && level <= current;
}

void Logger::Log(i32 level, const char* format, ...) {
  if (!IsEnabled(level) || !format || !*format) return;
  std::va_list args;
  va_start(args, format);
  std::string line = FormatLogLine(format, args);
  va_end(args);
  if (!line.empty()) WriteLine(line.c_str(), level);
}

// The result tells whether the level was enabled, not whether a line went out: empty text or a
// failed allocation can still give true.
bool Logger::WriteLine(const char* text, i32 level) {
  bool enabled = IsEnabled(level);
  if (!enabled || !text || !*text) return enabled;

  std::string line;
  try {
    line = GetLogLevelName(level);
    line += " | ";
    line += FormatTimestamp(kTimeUnitMicroseconds, 0);
    line += " | exe: ";
    line += exeName_;
    line += " | pid:";
    line += std::to_string(GetCurrentPid());
    line += " | tid:";
    line += std::to_string(GetCurrentTid());
    line += " | ";
    line += text;
    line += "\r\n";
  } catch (...) {
    // The logger cannot report its own failure: the report would come back here.
    return enabled;
  }

  {
    ScopedLock guard(lock_);
    // A failure to grow the summary is swallowed separately, so the targets still get the line.
    try {
      AddToSummary(level, text);
    } catch (...) {
      // A summary that cannot grow keeps what it has; the line is still written.
    }
    for (auto& entry : targets_) {
      try {
        entry.second->Write(line.c_str());
      } catch (...) {
        // One failing target must not stop the others or the caller.
      }
    }
  }
  if (EchoToConsole()) WriteToConsole(line);
  return enabled;
}

void Logger::AddToSummary(i32 level, const char* text) {
  // Only levels 0 to 3 are collected and counted; a negative level must not index the
  // counters.
  if (level < kLogOff || level > kLogWarn) return;
  if (!summary_.empty()) summary_ += "\r\n";
  summary_ += GetLogLevelName(level);
  summary_ += ": ";
  summary_ += text;
  if (summary_.size() > kSummaryLimit) {
    // Taking a limit of 100 and a drop of 40 as an example, 110 bytes lose the oldest 40, but 500
    // would still leave 460 and are cut to the last 40.
    size_t drop = kSummaryDrop;
    // One huge entry would otherwise keep the summary above the bound for good.
    if (summary_.size() - drop > kSummaryLimit) drop = summary_.size() - kSummaryDrop;
    // Do not leave half a UTF-8 character at the front.
    while (drop < summary_.size() && IsUtf8Continuation(summary_[drop])) ++drop;
    summary_.erase(0, drop);
  }
  ++counters_[level];
}

i32 Logger::SetLevel(i32 requested) { return level_.exchange(ResolveLevel(requested)); }

// A debugger or marker overrides any request, even one for off. Without them a negative request
// means the default, info.
i32 Logger::ResolveLevel(i32 requested) {
  if (g_debuggerProbe.load()()) return kLogDev;
  if (MarkerExists(kMarkerDev)) return kLogDev;
  if (MarkerExists(kMarkerDebug)) return kLogDebug;
  return requested < 0 ? kLogInfo : requested;
}

// Holding the lock throughout keeps other threads' lines out of the report at the targets, and
// keeps their errors from being counted between the printing and the reset.
void Logger::WriteSummary() {
  ScopedLock guard(lock_);
  WriteLine("-------------------------------------- Summary --------------------------------------",
            kLogInfo);
  bool hadSummary = !summary_.empty();
  if (hadSummary) {
    std::string text = summary_;
    WriteLine(text.c_str(), kLogInfo);
  }
  Log(kLogInfo, " - %d fatal error(s), %d error(s), %d warning(s)",
      static_cast<int>(counters_[kLogFatal]), static_cast<int>(counters_[kLogError]),
      static_cast<int>(counters_[kLogWarn]));
  if (hadSummary) {
    WriteLine("Please search the above error/warning string(s) to find when the error occurred.",
              kLogInfo);
  }
  summary_.clear();
  counters_[kLogFatal] = counters_[kLogError] = counters_[kLogWarn] = 0;
}

bool Logger::EchoToConsole() const { return echo_ && level_.load() == kLogDev; }

// Returns what the name held before, which the caller may still have to destroy. A null target
// just frees the name.
LogTarget* Logger::SetTarget(const std::string& name, LogTarget* target, bool onlyIfUnregistered) {
  ScopedLock guard(lock_);
  auto found = targets_.find(name);
  LogTarget* previous = found == targets_.end() ? nullptr : found->second;
  if (!target) {
    if (found != targets_.end()) targets_.erase(found);
    return previous;
  }
  bool registered = false;
  for (const auto& entry : targets_) registered = registered || entry.second == target;
  if (onlyIfUnregistered && registered) return previous;
  // Dropping older registrations first keeps a target under one name, so it gets each line once.
  // This may invalidate found, hence the fresh look-up below.
  UnregisterTarget(target);
  targets_[name] = target;
  return previous;
}

void Logger::RemoveTarget(const std::string& name) {
  if (name.empty()) return;
  SetTarget(name, nullptr, false);
}

std::string Logger::GetTargetName(const LogTarget* target) {
  ScopedLock guard(lock_);
  for (const auto& entry : targets_) {
    if (entry.second == target) return entry.first;
  }
  return std::string();
}

// Taking the lock waits out a write on another thread; after the return the target is no longer
// called unless registered again.
void Logger::UnregisterTarget(const LogTarget* target) {
  ScopedLock guard(lock_);
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (it->second == target) {
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
}

// The lock covers only the look-up, so the caller must make sure the target outlives its use of
// the pointer.
LogTarget* Logger::FindTarget(const std::string& name) {
  ScopedLock guard(lock_);
  auto found = targets_.find(name);
  return found == targets_.end() ? nullptr : found->second;
}

// Closed targets stay registered and still receive later lines.
void Logger::CloseTargets() {
  ScopedLock guard(lock_);
  for (auto& entry : targets_) {
    try {
      entry.second->Close();
    } catch (...) {
      // As in WriteLine: no report through the logger from inside it.
    }
  }
}

std::string Logger::GetSummary() {
  ScopedLock guard(lock_);
  return summary_;
}

// Counts run since the last WriteSummary and include entries already trimmed from the text.
u32 Logger::GetSummaryCount(i32 level) {
  ScopedLock guard(lock_);
  if (level < kLogOff || level > kLogWarn) return 0;
  return counters_[level];
}

// The target's registration lives with the registry it enters.
LogTarget::~LogTarget() { Unregister(); }

void LogTarget::Register() {
  // Without a logger (out of memory) there is nothing to register with.
  if (Logger* logger = Logger::GetInstance(kSingletonGetOrCreate)) {
    logger->SetTarget(kDefaultTargetName, this, false);
  }
}

void LogTarget::Unregister() {
  if (Logger* logger = Logger::GetInstance(kSingletonGetOnly)) logger->UnregisterTarget(this);
}

}  // namespace zel
