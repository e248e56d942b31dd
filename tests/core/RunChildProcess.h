#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/ScopedHandle.h"
#include "tests/support/TempDir.h"

namespace zel::test {

// Whether a child ended by a fault: an exception code as its exit code, or Wine's report of
// an unhandled exception on its error output (a process that faults after it began to exit
// keeps the exit code it asked for).
inline bool ChildFaulted(DWORD exitCode, const std::string& errorOutput) {
  return (exitCode >= 0xC0000000u && exitCode <= 0xCFFFFFFFu) ||
         errorOutput.find("Unhandled") != std::string::npos;
}

// Runs exeName (a test exe beside this one) with arguments ("--zel-child=MODE ...", see
// tests/support/ChildProcess.h) and returns its exit code; one that does not end within
// timeoutMs is ended and gives kChildTimedOut. A child that faults fails the test, whatever
// its exit code; its error output is kept in errorOutput when asked.
constexpr DWORD kChildTimedOut = 999;
inline DWORD RunChildProcess(const std::wstring& exeName, const std::wstring& arguments,
                             DWORD timeoutMs, std::string* errorOutput = nullptr) {
  TempDir scratch;
  const std::wstring errFile = scratch.Join(L"child.err");
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  ScopedFileHandle err(CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, CREATE_ALWAYS, 0, nullptr));
  std::wstring line = L"\"" + ExeDirectory() + L"\\" + exeName + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (err) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = err.Get();
  }
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, err ? TRUE : FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return kChildTimedOut;
  }
  err = ScopedFileHandle();
  ScopedKernelHandle process(started.hProcess);
  ScopedKernelHandle thread(started.hThread);
  DWORD code = kChildTimedOut;
  if (WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), kChildTimedOut);
    WaitForSingleObject(process.Get(), 5000);
  } else {
    GetExitCodeProcess(process.Get(), &code);
  }
  std::stringstream text;
  text << std::ifstream(std::filesystem::path(errFile), std::ios::binary).rdbuf();
  if (code != kChildTimedOut && ChildFaulted(code, text.str())) {
    ADD_FAILURE() << "the child faulted (exit code 0x" << std::hex << code << "): " << text.str();
  }
  if (errorOutput) *errorOutput = text.str();
  return code;
}

}  // namespace zel::test
