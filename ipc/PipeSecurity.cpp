#include "ipc/PipeSecurity.h"

#include <memory>
#include <mutex>

#include "ipc/PipeName.h"

namespace zel::ipc {

namespace {

std::mutex g_systemLock;
std::unique_ptr<PipeSystem> g_testSystem;

}  // namespace

std::string BuildPipeSddl(const std::string& userSid) {
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + userSid + ")";
}

PipeSystem CurrentPipeSystem() {
  std::lock_guard<std::mutex> guard(g_systemLock);
  return g_testSystem ? *g_testSystem : RealPipeSystem();
}

void SetPipeSystemForTesting(const PipeSystem* system) {
  std::lock_guard<std::mutex> guard(g_systemLock);
  g_testSystem = system ? std::make_unique<PipeSystem>(*system) : nullptr;
}

PeerVerdict CheckPeer(const PipeSystem& system, void* pipe, bool peerIsServer,
                      const std::string& nameSid, std::string& peerSid) {
  peerSid.clear();
  u32 pid = 0;
  bool known = peerIsServer ? system.serverProcessId(pipe, pid) : system.clientProcessId(pipe, pid);
  if (!known || pid == 0) return PeerVerdict::kNoProcessId;
  if (!system.processUserSid(pid, peerSid) || peerSid.empty()) return PeerVerdict::kNoIdentity;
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
