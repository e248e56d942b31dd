#include <windows.h>

#include <vector>

#include "foundation/ScopedHandle.h"
#include "ipc/PipeSecurity.h"
#include "ipc/PipeSecurityDescriptor.h"
#include "foundation/TextConversion.h"

#include <sddl.h>

namespace zel::ipc {

namespace {

bool ProcessUserSidOf(u32 pid, std::string& sid) {
  ScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  ScopedKernelHandle token;
  if (!OpenProcessToken(process.Get(), TOKEN_QUERY, token.Receive())) return false;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size, 0);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return false;
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return false;
  }
  ScopedLocalMemory owner(text);
  sid = text;
  return true;
}

PipeSystem MakeReal() {
  PipeSystem system;
  system.createServerPipe = [](const std::wstring& name, u32 openMode, u32 pipeMode,
                               void* attributes) -> void* {
    return CreateNamedPipeW(name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, 0, 0, 3000,
                            static_cast<SECURITY_ATTRIBUTES*>(attributes));
  };
  system.serverProcessId = [](void* pipe, u32& pid) {
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(static_cast<HANDLE>(pipe), &id)) return false;
    pid = id;
    return true;
  };
  system.clientProcessId = [](void* pipe, u32& pid) {
    ULONG id = 0;
    if (!GetNamedPipeClientProcessId(static_cast<HANDLE>(pipe), &id)) return false;
    pid = id;
    return true;
  };
  system.processUserSid = ProcessUserSidOf;
  return system;
}

}  // namespace

const PipeSystem& RealPipeSystem() {
  static const PipeSystem real = MakeReal();
  return real;
}

bool BuildPipeSecurityDescriptor(const std::string& userSid, ScopedLocalMemory& descriptor,
                                 u32& error) {
  error = 0;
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
  descriptor.Reset(raw);
  return true;
}

}  // namespace zel::ipc
