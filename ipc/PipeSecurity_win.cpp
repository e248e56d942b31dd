/*
 * Supplies the Windows calls behind the PipeApi table and turns the SDDL text into a security
 * descriptor. RealPipeApi hands out one shared table whose entries report failure by returning
 * false, or the handle value CreateNamedPipeW gave. Looking up a process's user opens the process,
 * then reads its token.
 */
#include <windows.h>

#include <vector>

#include <sddl.h>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "foundation/TokenUser.h"
#include "ipc/IpcLog.h"
#include "ipc/PipeSecurity.h"
#include "ipc/PipeSecurityDescriptor.h"

namespace zel::ipc {

namespace {

constexpr const char* kPeerUser = "PipeSecurity::ProcessUserSid";

bool ProcessUserSidOf(u32 pid, std::string& sid) {
  // Built before the Windows calls, so that making the string cannot disturb the code GetLastError
  // returns after a failure.
  const std::string context = ", pid: " + std::to_string(pid);
  ScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    IpcLogWindowsError("Error", kPeerUser, "OpenProcess", GetLastError(), context);
    return false;
  }
  TokenUser user;
  if (!user.ReadProcess(process.Get()) || !user.SidString(sid)) {
    IpcLogWindowsError("Error", kPeerUser, user.FailedApi(), GetLastError(), context);
    return false;
  }
  return true;
}

PipeApi MakeReal() {
  PipeApi api;
  api.createServerPipe = [](const std::wstring& name, u32 openMode, u32 pipeMode,
                            void* attributes) -> HANDLE {
    // The zeros leave the buffer sizes to the system; 3000 is the default wait in milliseconds.
    return CreateNamedPipeW(name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, 0, 0, 3000,
                            static_cast<SECURITY_ATTRIBUTES*>(attributes));
  };
  api.serverProcessId = [](HANDLE pipe, u32& pid) {
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(pipe, &id)) return false;
    pid = id;
    return true;
  };
  api.clientProcessId = [](HANDLE pipe, u32& pid) {
    ULONG id = 0;
    if (!GetNamedPipeClientProcessId(pipe, &id)) return false;
    pid = id;
    return true;
  };
  api.processUserSid = ProcessUserSidOf;
  return api;
}

}  // namespace

const PipeApi& RealPipeApi() {
  // Built on the first call; C++ makes that initialization happen once even when threads race.
  static const PipeApi real = MakeReal();
  return real;
}

bool BuildPipeSecurityDescriptor(const std::string& userSid, ScopedLocalMemory& descriptor,
                                 u32& error) {
  error = 0;
  // Checked here because an empty SID has no Windows call behind it to set an error code.
  if (userSid.empty()) {
    error = ERROR_NONE_MAPPED;
    return false;
  }
  PSECURITY_DESCRIPTOR raw = nullptr;
  std::wstring sddl = Utf8ToWString(BuildPipeSddl(userSid));
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    error = GetLastError();
    return false;
  }
  // The conversion allocates the descriptor with LocalAlloc; from here descriptor owns it.
  descriptor.Reset(raw);
  return true;
}

}  // namespace zel::ipc
