/*
 * Names, creates and later deletes one unique folder per object; both steps drop their error code,
 * so failures surface only in what the test does next.
 */
#include "tests/support/TempDir.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace zel::test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring base(temp);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  // The process id separates parallel test runs, the counter separates objects in one process, and
  // the tick count covers reused process ids.
  path_ = base + L"\\zeltest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  std::error_code ec;
  std::filesystem::create_directories(path_, ec);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::wstring ExeDirectory() {
  wchar_t buffer[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  std::wstring path(buffer, n);
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

}  // namespace zel::test
