/*
 * Saves both variables before changing either, and writes them back from the destructor.
 */
#include "tests/support/TempEnvironment.h"

#include <windows.h>

#include <string>
#include <vector>

namespace zel::test {

TempEnvironment::TempEnvironment(const std::wstring& folder)
    : tmp_(Save(L"TMP")), temp_(Save(L"TEMP")) {
  SetEnvironmentVariableW(L"TMP", folder.c_str());
  SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

TempEnvironment::~TempEnvironment() {
  Restore(L"TMP", tmp_);
  Restore(L"TEMP", temp_);
}

TempEnvironment::Saved TempEnvironment::Save(const wchar_t* name) {
  // 32767 characters is the longest value a variable can hold.
  std::vector<wchar_t> buffer(32768);
  // An empty variable also yields length 0, so only the last error tells it from an unset one, and
  // a stale error has to be cleared first.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  Saved saved;
  saved.set = n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (n < buffer.size()) saved.value.assign(buffer.data(), n);
  return saved;
}

void TempEnvironment::Restore(const wchar_t* name, const Saved& saved) {
  // A null value deletes the variable, which differs from setting it to empty.
  SetEnvironmentVariableW(name, saved.set ? saved.value.c_str() : nullptr);
}

}  // namespace zel::test
