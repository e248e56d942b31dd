#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/ScopedHandle.h"
#include "tests/support/TempDir.h"

namespace zel::test {

// Runs exeName (a test exe beside this one) with arguments ("--zel-child=MODE ...", see
// tests/support/ChildProcess.h) and returns its exit code; one that does not end within
// timeoutMs is ended and gives kChildTimedOut.
constexpr DWORD kChildTimedOut = 999;
inline DWORD RunChildProcess(const std::wstring& exeName, const std::wstring& arguments,
                             DWORD timeoutMs) {
  std::wstring line = L"\"" + ExeDirectory() + L"\\" + exeName + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return kChildTimedOut;
  }
  ScopedKernelHandle process(started.hProcess);
  ScopedKernelHandle thread(started.hThread);
  if (WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), kChildTimedOut);
    WaitForSingleObject(process.Get(), 5000);
    return kChildTimedOut;
  }
  DWORD code = kChildTimedOut;
  GetExitCodeProcess(process.Get(), &code);
  return code;
}

}  // namespace zel::test
