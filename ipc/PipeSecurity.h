#pragma once

#include <functional>
#include <string>

#include "foundation/Types.h"
#include "foundation/WinTypes.h"

namespace zel::ipc {

// The access list of a server pipe: protected, full access for SYSTEM, the Administrators and
// the user whose SID is in the pipe name; nobody else, no network logons.
std::string BuildPipeSddl(const std::string& userSid);

// The pipe calls whose effect Wine does not show (access lists, the first-instance rule, the
// peer's process id), so that tests can check the decisions made on their answers. Function
// objects rather than plain pointers: a test's fake wraps the real call it replaces. An empty
// entry is the real call.
struct PipeApi {
  // CreateNamedPipeW(name, openMode, pipeMode, 255, 0, 0, 3000, securityAttributes).
  std::function<HANDLE(const std::wstring& name, u32 openMode, u32 pipeMode,
                       void* securityAttributes)>
      createServerPipe;
  std::function<bool(HANDLE pipe, u32& pid)> serverProcessId;
  std::function<bool(HANDLE pipe, u32& pid)> clientProcessId;
  // The SID string of a process's token user.
  std::function<bool(u32 pid, std::string& sid)> processUserSid;
};

const PipeApi& RealPipeApi();
// The table in force, every entry set.
PipeApi CurrentPipeApi();
// Installs a table and returns the one installed before.
PipeApi SetPipeApiForTesting(PipeApi api);

enum class PeerVerdict { kTrusted, kNoProcessId, kNoIdentity, kWrongUser };

// Who is at the other end of a connected pipe: its process's token user must be the user
// whose SID is in the pipe name, or LocalSystem (which the access list admits too). A process
// id of 0 or one that cannot be opened is not trusted.
PeerVerdict CheckPeer(const PipeApi& api, HANDLE pipe, bool peerIsServer,
                      const std::string& nameSid, std::string& peerSid);
const char* PeerVerdictText(PeerVerdict verdict);

}  // namespace zel::ipc
