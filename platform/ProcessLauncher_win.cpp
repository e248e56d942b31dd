#include "platform/ProcessLauncher.h"

#include <windows.h>

#include <psapi.h>

#include <map>
#include <mutex>

#include "foundation/Guard.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/WindowsError.h"
#include "platform/CommandLine.h"
#include "platform/ProcessManager.h"
#include "platform/WindowsImpersonatorAgent.h"

namespace zel {
namespace {

constexpr size_t kImagePathChars = 260;

// Device name (lower case) -> drive ("C:"); filled once, under the lock, while empty.
std::mutex g_driveMapLock;
std::map<std::wstring, std::wstring> g_driveMap;

void FillDriveMap() {
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    wchar_t drive[3] = {letter, L':', 0};
    wchar_t device[kImagePathChars] = {};
    // A letter that names no drive fails (ERROR_FILE_NOT_FOUND): it just has no entry.
    if (QueryDosDeviceW(drive, device, static_cast<DWORD>(kImagePathChars)) && device[0])
      g_driveMap[ToLower(std::wstring(device))] = drive;
  }
}

}  // namespace

i64 StartProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments) try {
  if (IsServiceAccount()) {
    i64 pid = WindowsImpersonatorAgent_RunAsLogonUser(executable, arguments);
    if (pid != 0) return pid;
  }
  std::vector<std::wstring> items;
  items.reserve(arguments.size() + 1);
  items.push_back(executable);
  items.insert(items.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = BuildCommandLine(items);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    LogLastWindowsError("StartProcess", "CreateProcessW");
    return 0;
  }
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  return static_cast<i64>(info.dwProcessId);
} catch (...) {
  LogCaughtException("StartProcess");
  return 0;
}

ScopedKernelHandle OpenProcessWithFallback(u32 access, i64 pid) {
  if (pid < 0 || pid > 0xFFFFFFFFLL) {
    // Callers read the reason from the last error; a stale access denial would mean "alive".
    SetLastError(ERROR_INVALID_PARAMETER);
    return ScopedKernelHandle();
  }
  const DWORD id = static_cast<DWORD>(pid);
  // Not reported here: a process that has ended (ERROR_INVALID_PARAMETER) or is out of reach
  // (ERROR_ACCESS_DENIED) is what the callers ask about; they read the last error.
  ScopedKernelHandle process(OpenProcess(access, FALSE, id));
  // Only a denial is worth another try. A request for query and memory-read rights is first
  // repeated with the limited query right, then without memory reading; any other error returns at
  // once.
  if (process || GetLastError() != ERROR_ACCESS_DENIED || !(access & PROCESS_QUERY_INFORMATION))
    return process;
  access = (access & ~PROCESS_QUERY_INFORMATION) | PROCESS_QUERY_LIMITED_INFORMATION;
  process.Reset(OpenProcess(access, FALSE, id));
  if (process || GetLastError() != ERROR_ACCESS_DENIED || !(access & PROCESS_VM_READ)) return process;
  process.Reset(OpenProcess(access & ~PROCESS_VM_READ, FALSE, id));
  return process;
}

bool IsProcessRunning(i64 pid) {
  if (pid < 1) return false;
  // The manager is consulted only when something created it; this test never does.
  ProcessManager* manager = ProcessManager::GetInstance(kSingletonGetOnly);
  HANDLE stored = manager ? static_cast<HANDLE>(manager->GetProcessHandle(pid)) : nullptr;
  ScopedKernelHandle opened;
  if (!stored) {
    opened = OpenProcessWithFallback(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, pid);
    if (!opened) return GetLastError() == ERROR_ACCESS_DENIED;
  }
  HANDLE process = stored ? stored : opened.Get();
  const DWORD waited = WaitForSingleObject(process, 0);
  if (waited == WAIT_TIMEOUT) return true;
  if (waited == WAIT_FAILED) LogLastWindowsError("IsProcessRunning", "WaitForSingleObject");
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode)) {
    LogLastWindowsError("IsProcessRunning", "GetExitCodeProcess");
  }
  if (stored) manager->SetProcessHandle(pid, nullptr);
  return false;
}

u32 QueryProcessImagePath(std::wstring& out, i64 pid) {
  out.clear();
  ScopedKernelHandle process = OpenProcessWithFallback(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, pid);
  if (!process) return 0;  // ended or out of reach: no path (see OpenProcessWithFallback)
  wchar_t buffer[kImagePathChars] = {};
  DWORD length = K32GetModuleFileNameExW(process.Get(), nullptr, buffer, kImagePathChars);
  if (length == 0) length = K32GetProcessImageFileNameW(process.Get(), buffer, kImagePathChars);
  bool native = false;
  // The first two fail for a process of the other bitness or without VM_READ; the last is
  // the one whose failure counts.
  if (length == 0) {
    DWORD size = kImagePathChars;
    length = QueryFullProcessImageNameW(process.Get(), PROCESS_NAME_NATIVE, buffer, &size) ? size : 0;
    if (length == 0) LogLastWindowsError("QueryProcessImagePath", "QueryFullProcessImageNameW");
    native = true;
  }
  if (length > kImagePathChars) length = kImagePathChars;
  out.assign(buffer, wcsnlen(buffer, length));
  if (native) NativePathToDosPath(out);
  return length;
}

FilePath GetProcessImagePath(i64 pid) {
  std::wstring path;
  QueryProcessImagePath(path, pid);
  return FilePath(std::move(path));
}

// \Device\HarddiskVolume3\Windows\a.exe is cut at the backslash after the volume; if that device
// is mapped to C:, the result is C:\Windows\a.exe. When false is returned, path is unchanged.
bool NativePathToDosPath(std::wstring& path) {
  static const std::wstring kDevicePrefix = L"\\device\\";
  if (path.size() < kDevicePrefix.size() || ToLower(path.substr(0, kDevicePrefix.size())) != kDevicePrefix)
    return false;
  size_t end = path.find(L'\\', kDevicePrefix.size());
  // A bare device name has no further backslash, so it is replaced by the drive alone.
  if (end == std::wstring::npos) end = path.size();
  const std::wstring device = ToLower(path.substr(0, end));
  std::wstring drive;
  {
    // Covers the fill as well as the lookup, so no thread sees a half-filled map; the drive is
    // copied out before the lock is released.
    std::lock_guard<std::mutex> lock(g_driveMapLock);
    if (g_driveMap.empty()) FillDriveMap();
    auto found = g_driveMap.find(device);
    if (found == g_driveMap.end()) return false;
    drive = found->second;
  }
  path = drive + path.substr(end);
  return true;
}

}  // namespace zel
