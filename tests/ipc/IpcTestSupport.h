#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "tests/support/FakeClock.h"
#include "ipc/Channel.h"
#include "ipc/IpcLog.h"
#include "ipc/Sender.h"

namespace zel::ipc::test {

struct LogLine {
  std::string level;
  std::string text;
};

// Records every IpcLog line while alive.
class LogRecorder {
 public:
  LogRecorder() {
    IpcSetLogger([this](const char* level, const char* text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({level, text});
    });
  }
  ~LogRecorder() { IpcSetLogger(nullptr); }

  std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  int Count(const std::string& level, const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) {
      return l.level == level && l.text.rfind(prefix, 0) == 0;
    }));
  }
  bool Has(const std::string& level, const std::string& prefix) { return Count(level, prefix) > 0; }
  std::string Dump() {
    std::string all;
    for (const LogLine& l : Lines()) all += l.level + ": " + l.text.substr(0, 300) + "\n";
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<LogLine> lines_;
};

// A sender without a writer thread: nothing drains the queue unless the test takes messages.
// With fake time it installs a fake clock, so its waits cost no real time.
class FakeSender : public Sender {
 public:
  explicit FakeSender(bool fakeTime = false)
      : Sender(InvalidPipeHandle(), "fake_channel"),
        clock_(fakeTime ? std::make_unique<zel::test::FakeClock>() : nullptr) {}
  bool Init() override { return true; }
  void Join() override {}
  void Exec() override {}
  void Sleep(u32 ms) override {
    sleeps_.fetch_add(1);
    GetClock().SleepMs(ms);
  }

  // Takes the front message as the writer would; false when none came within the idle wait.
  bool TakeFrame(std::string& frame) {
    bool empty = false;
    return TakeNext(frame, empty) == Take::kMessage;
  }
  void DoneWriting() { writing_.store(false); }
  u64 FakeNow() const { return clock_ ? clock_->TickMs() : 0; }
  int SleepCount() const { return sleeps_.load(); }

 private:
  std::unique_ptr<zel::test::FakeClock> clock_;
  std::atomic<int> sleeps_{0};
};

// Generous: it only runs out when a test fails, and a loaded machine may be slow.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string MakeFrame(const std::string& payload, i32 type = 0) {
  Message m;
  m.SetContent(payload);
  m.SetType(type);
  return m.ToString();
}

// Both ends of a fresh message-mode pipe in this process, opened for overlapped I/O like the
// channel's.
struct PipePair {
  ScopedFileHandle server;
  ScopedFileHandle client;
};

inline PipePair MakePipePair(DWORD bufferSize = 65536) {
  static std::atomic<int> counter{0};
  std::wstring name = L"\\\\.\\pipe\\zel_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                      std::to_wstring(counter.fetch_add(1));
  PipePair pair;
  pair.server.Reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                     bufferSize, bufferSize, 1000, nullptr));
  pair.client.Reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (pair.client) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pair.client.Get(), &mode, nullptr, nullptr);
  }
  return pair;
}

// One complete overlapped write (waits for it).
inline bool WriteAll(HANDLE pipe, const std::string& bytes) {
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  DWORD written = 0;
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &written, TRUE) && written == bytes.size();
}

// Reads whatever arrives within timeoutMs (whole messages).
inline std::string ReadAvailable(HANDLE pipe, int timeoutMs) {
  std::string data;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<char> buffer(1 << 16);
  while (std::chrono::steady_clock::now() < end) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      Sleep(2);
      continue;
    }
    ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    DWORD read = 0;
    BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) break;
    GetOverlappedResult(pipe, &overlapped, &read, TRUE);
    data.append(buffer.data(), read);
  }
  return data;
}

}  // namespace zel::ipc::test
