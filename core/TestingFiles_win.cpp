#include <windows.h>

#include <atomic>

#include "core/TestingFiles.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"

namespace zel {

namespace {

// Until the SDK-folder helpers exist this is the user's folder of the SDK; the table lets
// tests and the library's start-up point it elsewhere.
FilePath PlatformDataDirectory() {
  FilePath local = GetKnownFolderPath(KnownFolder::kLocalAppData);
  return AppendPath(AppendPath(local, L"Veridane"), L"ZELSDK");
}

bool PlatformReadText(const FilePath& path, std::string& utf8) {
  utf8.clear();
  ScopedFileHandle file(CreateFileW(path.CStr(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::string bytes;
  char chunk[8192];
  DWORD got = 0;
  while (ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    utf8 = bytes.substr(3);
  } else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
    std::wstring wide((bytes.size() - 2) / 2, L'\0');
    memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
    Utf16ToUtf8(wide, utf8);
  } else {
    utf8 = bytes;
  }
  return true;
}

bool PlatformDeleteFile(const FilePath& path) {
  // A reader of the client service may still hold the file for a moment.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (DeleteFileW(path.CStr()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    Sleep(10);
  }
  return false;
}

const TestingFileOps kPlatformOps = {&PlatformDataDirectory, &PlatformReadText,
                                     &PlatformDeleteFile};
std::atomic<const TestingFileOps*> g_ops{&kPlatformOps};

}  // namespace

const TestingFileOps& GetTestingFileOps() { return *g_ops.load(); }

void SetTestingFileOpsForTesting(const TestingFileOps* ops) {
  g_ops.store(ops ? ops : &kPlatformOps);
}

}  // namespace zel
