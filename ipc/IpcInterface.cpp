#include "ipc/IpcInterface.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "ipc/ChannelImpl.h"
#include "ipc/IpcChannelRegistry.h"

namespace zel::ipc {

namespace {

std::atomic<IpcLogCallback> g_logCallback{nullptr};
std::once_flag g_forwarderOnce;

void ForwardLog(const char* level, const char* message) {
  IpcLogCallback callback = g_logCallback.load();
  if (callback) callback(level, message);
}

std::shared_ptr<Channel> FindChannel(i32 id) {
  std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
  return registry ? registry->GetChannel(id) : nullptr;
}

}  // namespace

void IPCReactor::OnConnected() {
  if (callbacks_.connected) callbacks_.connected(channelId_);
}

void IPCReactor::OnDisconnected() {
  if (callbacks_.disconnected) callbacks_.disconnected(channelId_);
}

void IPCReactor::OnMessage(const Message& received, Message& reply) {
  if (!callbacks_.message) return;
  std::string text = received.GetContent();
  const char* answer = nullptr;
  callbacks_.message(text.c_str(), &answer, channelId_);
  if (answer && *answer) reply.SetContent(std::string(answer));
}

bool IpcCreateChannel(std::int32_t* id, const char* name, std::int32_t role) {
  if (!id || !name) return false;
  try {
    return IpcChannelRegistry::GetInstance()->CreateChannel(id, std::string(name), role);
  } catch (...) {
    return false;
  }
}

bool IpcSetChannelFeature(bool on, std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    auto* controller = dynamic_cast<ChannelFeatureController*>(channel.get());
    if (!controller) return false;
    controller->SetFeature(on);
    return true;
  } catch (...) {
    return false;
  }
}

bool IpcSetTimeout(std::int32_t seconds, std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    return channel && channel->SetTimeout(seconds);
  } catch (...) {
    return false;
  }
}

void* IpcRegisterCallbacks(const IpcCallbacks* callbacks, std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return nullptr;
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    if (!registry) return nullptr;
    std::shared_ptr<IPCReactor> reactor = registry->RegisterReactor(id);
    if (!reactor) return nullptr;
    if (callbacks) reactor->SetCallbacks(*callbacks);
    channel->AddReactor(reactor);
    return reactor.get();
  } catch (...) {
    return nullptr;
  }
}

bool IpcConnect(std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    return channel && channel->Connect();
  } catch (...) {
    return false;
  }
}

std::int32_t IpcPendingCount(std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    return channel ? channel->PendingCount() : 0;
  } catch (...) {
    return 0;
  }
}

bool IpcSend(const char* text, std::int32_t id) {
  if (!text) return false;
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return false;
    Message message;
    message.SetContent(std::string(text));
    return channel->Send(message);
  } catch (...) {
    return false;
  }
}

void IpcUnregisterCallbacks(void* handle, std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return;
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    if (!registry) return;
    std::shared_ptr<IPCReactor> reactor = registry->FindReactor(id, handle);
    if (!reactor) return;
    channel->RemoveReactor(reactor);
    registry->UnregisterReactor(id, reactor.get());
  } catch (...) {
  }
}

bool IpcDestroyChannel(std::int32_t id) {
  try {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return false;
    // Out of the registry first: an IpcConnect that comes while the channel is torn down no
    // longer finds it and cannot connect it again behind this call.
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    bool removed = registry && registry->RemoveChannel(id);
    channel->Destroy();
    return removed;
  } catch (...) {
    return false;
  }
}

void IpcSetLogCallback(IpcLogCallback callback) {
  // The forwarder goes in once; later calls switch only the pointer, so a thread that is
  // logging meanwhile never sees a sink being replaced.
  g_logCallback.store(callback);
  try {
    std::call_once(g_forwarderOnce, [] { IpcSetLogger(&ForwardLog); });
  } catch (...) {
  }
}

void IpcShutdown() {
  try {
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    if (!registry) return;
    registry->DestroyAllChannels();
    registry->Clear();
    IpcChannelRegistry::DeleteInstance();
  } catch (...) {
  }
}

}  // namespace zel::ipc
