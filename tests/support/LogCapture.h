#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogTarget.h"
#include "foundation/Logger.h"
#include "foundation/Singleton.h"

namespace zel::test {

// Keeps every line the logger gives it while it lives, and counts the logger's Close calls.
class MemoryTarget : public LogTarget {
 public:
  enum class Mode {
    // Registers with the logger as it stands.
    kAsItIs,
    // Raises the logger to every level first and releases the logger after.
    kAllLevelsThenRelease,
  };

  explicit MemoryTarget(Mode mode = Mode::kAsItIs) : mode_(mode) {
    if (mode_ == Mode::kAllLevelsThenRelease) Logger::GetInstance()->SetLevel(kLogDev);
    Register();
  }
  ~MemoryTarget() override {
    Unregister();
    if (mode_ == Mode::kAllLevelsThenRelease) Logger::GetInstance(kSingletonRelease);
  }

  void Write(const char* line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  void Close() override { ++closes_; }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // All lines one after the other, as a file target would hold them.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line;
    return text;
  }
  // The lines whose message holds text.
  std::vector<std::string> Matching(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  bool Has(const std::string& text) { return !Matching(text).empty(); }
  int Closes() const { return closes_; }

 private:
  const Mode mode_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<int> closes_{0};
};

// Keeps the log lines written while it lives, at every level; the logger is released after.
// Adds nothing Write uses, so the base may register and unregister it.
class LogCapture : public MemoryTarget {
 public:
  LogCapture() : MemoryTarget(Mode::kAllLevelsThenRelease) {}
};

}  // namespace zel::test
