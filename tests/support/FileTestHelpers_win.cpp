/*
 * Gives tests direct Win32 access to files, folders, junctions and the current folder. Handles sit
 * in scoped owners, so early returns close them. Failures come back as plain values, such as false
 * or an empty list, and leave the checking to the test.
 */
#include "tests/support/FileTestHelpers.h"

#include <windows.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ScopedHandle.h"

namespace zel::test {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadRaw(const std::wstring& path) {
  ScopedFileHandle h(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!h) return "<missing>";
  std::string bytes(1 << 16, '\0');
  DWORD got = 0;
  // A single read of at most 65536 bytes. If it fails, got stays 0 and the result is an empty
  // string, not "<missing>".
  ReadFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  bytes.resize(got);
  return bytes;
}

std::vector<std::wstring> List(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  // A folder that cannot be searched gives the same empty list as an empty one.
  if (!find) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find.Get(), &data));
  return names;
}

namespace {

// Junction data for FSCTL_SET_REPARSE_POINT (the user-mode headers lack the structure).
struct MountPointReparseBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  // Holds the substitute name and then the print name, each with its terminator: 2n + 6 characters
  // for a target of n.
  WCHAR PathBuffer[1024];
};

}  // namespace

bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Opening a folder takes FILE_FLAG_BACKUP_SEMANTICS; the other flag addresses the link itself
  // instead of following it.
  ScopedFileHandle h(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  // The substitute name is an NT path, hence the prefix, and so target must be absolute.
  std::wstring substitute = L"\\??\\" + target;
  MountPointReparseBuffer data = {};
  data.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  WORD subBytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  WORD printBytes = static_cast<WORD>(target.size() * sizeof(WCHAR));
  std::memcpy(data.PathBuffer, substitute.c_str(), subBytes + sizeof(WCHAR));
  std::memcpy(reinterpret_cast<BYTE*>(data.PathBuffer) + subBytes + sizeof(WCHAR), target.c_str(),
              printBytes + sizeof(WCHAR));
  data.SubstituteNameLength = subBytes;
  data.PrintNameOffset = static_cast<WORD>(subBytes + sizeof(WCHAR));
  data.PrintNameLength = printBytes;
  // The 8 covers the four WORDs of offsets and lengths. For the target C:\t: 8 + 16 + 8 + 4 = 36.
  // The call below adds 8 more for the tag, length and reserved fields, giving 44.
  data.ReparseDataLength = static_cast<WORD>(8 + subBytes + printBytes + 2 * sizeof(WCHAR));
  DWORD returned = 0;
  return DeviceIoControl(h.Get(), FSCTL_SET_REPARSE_POINT, &data, data.ReparseDataLength + 8,
                         nullptr, 0, &returned, nullptr) != 0;
}

CurrentDirectoryScope::CurrentDirectoryScope(const std::wstring& path) {
  wchar_t old[MAX_PATH * 4] = {};
  // Must come before the change, or the destructor would have no old folder to return to.
  GetCurrentDirectoryW(static_cast<DWORD>(std::size(old)), old);
  old_ = old;
  SetCurrentDirectoryW(path.c_str());
}

// The current folder belongs to the whole process, so nested scopes must end in reverse order.
// Windows also keeps that folder in use, so end the scope before deleting it.
CurrentDirectoryScope::~CurrentDirectoryScope() { SetCurrentDirectoryW(old_.c_str()); }

}  // namespace zel::test
