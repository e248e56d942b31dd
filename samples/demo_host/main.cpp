// Demo host: loads ZelSDKCore.dll from the given path and reports what it finds.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: ZelDemoHost <path of ZelSDKCore.dll>\n");
    return 2;
  }
  const wchar_t* path = argv[1];
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
    fwprintf(stderr, L"no version resource in %ls (error %lu)\n", path, GetLastError());
    return 1;
  }
  wprintf(L"Version: %lu.%lu.%lu.%lu\n", HIWORD(info->dwFileVersionMS),
               LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
               LOWORD(info->dwFileVersionLS));
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  wprintf(L"Loads into a host: %ls\n", module ? L"yes" : L"no");
  if (module) FreeLibrary(module);
  return module ? 0 : 1;
}
