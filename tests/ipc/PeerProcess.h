#pragma once

#include <windows.h>

#include <string>

#include "foundation/ScopedHandle.h"
#include "tests/support/TempDir.h"

namespace zel::ipc::test {

// A helper process (the ipc_peer stand-in or a child mode of this exe), always ended by its
// pid when the test lets go of it.
class PeerProcess {
 public:
  // exe: a file name in the test exe's folder; arguments appended after it.
  PeerProcess(const std::wstring& exe, const std::wstring& arguments) {
    std::wstring path = zel::test::ExeDirectory() + L"\\" + exe;
    std::wstring command = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      pid_ = info.dwProcessId;
      ScopedKernelHandle thread(info.hThread);
      keepAlive_.Reset(info.hProcess);  // held so the pid cannot be reused meanwhile
    }
  }
  static PeerProcess Stub(const std::wstring& channel, const std::wstring& role,
                          const std::wstring& mode) {
    return PeerProcess(L"ipc_peer.exe",
                       L"--role=" + role + L" --channel=" + channel + L" --mode=" + mode);
  }
  static PeerProcess Child(const std::wstring& mode, const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name(self);
    name = name.substr(name.find_last_of(L'\\') + 1);
    return PeerProcess(name, L"--zel-child=" + mode + L" " + arguments);
  }
  PeerProcess(PeerProcess&& other) noexcept
      : pid_(other.pid_), keepAlive_(std::move(other.keepAlive_)) {
    other.pid_ = 0;
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { End(); }

  DWORD pid() const { return pid_; }
  bool started() const { return pid_ != 0; }

  // Waits for the process to end by itself; its exit code, or -1 on time-out.
  long WaitForExit(DWORD timeoutMs) {
    ScopedKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_));
    if (!process) return -1;
    if (WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    return static_cast<long>(code);
  }

  void End() {
    if (pid_ == 0) return;
    ScopedKernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_));
    if (process) {
      TerminateProcess(process.Get(), 1);
      WaitForSingleObject(process.Get(), 5000);
    }
    pid_ = 0;
    keepAlive_.Reset();
  }

 private:
  DWORD pid_ = 0;
  ScopedKernelHandle keepAlive_;
};

// A channel name of its own per test, so parallel test processes never share a pipe.
inline std::string UniqueChannelName(const char* base) {
  static int counter = 0;
  return std::string(base) + "_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(++counter);
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace zel::ipc::test
