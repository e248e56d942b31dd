/*
 * Decides who may open a server pipe and whether the process at its other end is acceptable.
 * CheckPeer takes the peer's process id, then that process's user SID, and compares it with the
 * SID in the pipe name. The system calls come in through a PipeApi table.
 */
#include "ipc/PipeSecurity.h"

#include "foundation/SeamSlot.h"
#include "ipc/PipeName.h"

namespace zel::ipc {

namespace {


}  // namespace

std::string BuildPipeSddl(const std::string& userSid) {
  // An empty userSid would leave the last entry without a trustee; BuildPipeSecurityDescriptor
  // refuses it beforehand.
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + userSid + ")";
}

PipeApi CurrentPipeApi() {
  return InstalledOrReal(RealPipeApi(), &PipeApi::createServerPipe, &PipeApi::serverProcessId,
                         &PipeApi::clientProcessId, &PipeApi::processUserSid);
}

PipeApi SetPipeApiForTesting(PipeApi api) { return SeamSlotOf<PipeApi>().Exchange(std::move(api)); }

PeerVerdict CheckPeer(const PipeApi& api, HANDLE pipe, bool peerIsServer,
                      const std::string& nameSid, std::string& peerSid) {
  peerSid.clear();
  u32 pid = 0;
  bool known = peerIsServer ? api.serverProcessId(pipe, pid) : api.clientProcessId(pipe, pid);
  if (!known || pid == 0) return PeerVerdict::kNoProcessId;
  if (!api.processUserSid(pid, peerSid) || peerSid.empty()) return PeerVerdict::kNoIdentity;
  // With no SID in the name there is nothing to match, so even LocalSystem is refused.
  if (nameSid.empty()) return PeerVerdict::kWrongUser;
  if (peerSid == nameSid || peerSid == kLocalSystemSid) return PeerVerdict::kTrusted;
  return PeerVerdict::kWrongUser;
}

const char* PeerVerdictText(PeerVerdict verdict) {
  switch (verdict) {
    case PeerVerdict::kTrusted: return "trusted";
    case PeerVerdict::kNoProcessId: return "peer process id unknown";
    case PeerVerdict::kNoIdentity: return "peer process user unknown";
    case PeerVerdict::kWrongUser: return "peer process runs as another user";
  }
  return "unknown";
}

}  // namespace zel::ipc
