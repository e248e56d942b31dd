/*
 * Helpers for tests that start the argument-dumping fixture: they give its path, wait for the file
 * it writes and see the process to its end. The waits have a limit of about ten seconds, so a
 * hanging fixture cannot block the test run for good.
 */
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "tests/support/TempDir.h"

namespace zel::test {

inline std::wstring ArgDumpExe() { return ExeDirectory() + L"\\zel_argdump.exe"; }

// The lines the argument-dumping fixture wrote, once its file appears (empty after 10 s).
inline std::vector<std::string> WaitForDump(const std::wstring& path) {
  for (int i = 0; i < 1000; ++i) {
    // Write access is not shared, so the open fails while the fixture still has the file open for
    // writing, and the loop tries again instead of reading half a dump.
    ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) {
      std::string text(static_cast<size_t>(GetFileSize(file.Get(), nullptr)), '\0');
      DWORD read = 0;
      if (!text.empty()) ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
      text.resize(read);
      std::vector<std::string> lines;
      size_t start = 0;
      // Only text closed by a newline counts: "a\nb" gives just "a".
      for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
      return lines;
    }
    Sleep(10);
  }
  return {};
}

// Ends a fixture process the test started and waits until it is gone.
inline void EndProcess(i64 pid) {
  // A process that cannot be opened is taken as already gone.
  ScopedKernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return;
  TerminateProcess(process.Get(), 9);
  WaitForSingleObject(process.Get(), 10000);
}

inline void WaitForExit(i64 pid) {
  ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process) WaitForSingleObject(process.Get(), 10000);
}

}  // namespace zel::test
