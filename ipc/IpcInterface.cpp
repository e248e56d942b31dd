/*
 * Implements the flat functions as thin, guarded steps over the registry. An id is resolved to a
 * shared channel reference, which keeps the channel object alive until the function returns even
 * if another thread destroys the channel meanwhile, and the work is passed to that channel. Only
 * IpcCreateChannel creates the registry; the other channel functions use an existing one, so
 * before the first creation or after IpcShutdown they end in false, 0 or null. The log callback
 * lives apart from the registry, in an atomic.
 */
#include "ipc/IpcInterface.h"

#include <atomic>
#include <cstring>

#include "foundation/Guard.h"
#include "ipc/ChannelImpl.h"
#include "ipc/IpcChannelRegistry.h"

namespace zel::ipc {

namespace {

std::atomic<IpcLogCallback> g_logCallback{nullptr};

void ForwardLog(const char* level, const char* message) {
  // Loaded once, so the pointer tested is the pointer called even if IpcSetLogCallback stores null
  // in between.
  IpcLogCallback callback = g_logCallback.load();
  if (callback) callback(level, message);
}

// The flat functions answer a failure through their results alone and log nothing of their own.
void NoReport(const char*, const char*) noexcept {}
constexpr GuardReport kNoReport = &NoReport;

std::shared_ptr<Channel> FindChannel(i32 id) {
  std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
  return registry ? registry->GetChannel(id) : nullptr;
}

}  // namespace

bool IpcCreateChannel(std::int32_t* id, const char* name, std::int32_t role) {
  // Checked ahead of the lambda, since building a std::string from null is undefined.
  if (!id || !name) return false;
  return RunGuardedOrReporting<bool>("IpcCreateChannel", false, kNoReport, [&]() -> bool {
    return IpcChannelRegistry::GetInstance()->CreateChannel(id, std::string(name), role);
  });
}

bool IpcSetChannelFeature(bool on, std::int32_t id) {
  return RunGuardedOrReporting<bool>("IpcSetChannelFeature", false, kNoReport, [&]() -> bool {
    std::shared_ptr<Channel> channel = FindChannel(id);
    // The cast of a null pointer gives null, so a missing channel and one without this interface
    // take the same false path.
    auto* controller = dynamic_cast<ChannelFeatureController*>(channel.get());
    if (!controller) return false;
    controller->SetFeature(on);
    return true;
  });
}

bool IpcSetTimeout(std::int32_t seconds, std::int32_t id) {
  return RunGuardedOrReporting<bool>("IpcSetTimeout", false, kNoReport, [&]() -> bool {
    std::shared_ptr<Channel> channel = FindChannel(id);
    return channel && channel->SetTimeout(seconds);
  });
}

void* IpcRegisterCallbacks(const IpcCallbacks* callbacks, std::int32_t id) {
  return RunGuardedOrReporting<void*>("IpcRegisterCallbacks", nullptr, kNoReport, [&]() -> void* {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return nullptr;
    // Looked up again because IpcShutdown on another thread may have dropped the registry since
    // FindChannel.
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    if (!registry) return nullptr;
    std::shared_ptr<IPCReactor> reactor = registry->RegisterReactor(id);
    if (!reactor) return nullptr;
    // Set before the listener joins the channel, so that no event reaches it with its pointers
    // still null. With null callbacks the listener is registered but passes nothing on.
    if (callbacks) reactor->SetCallbacks(*callbacks);
    channel->AddReactor(reactor);
    // The raw address is the caller's handle for IpcUnregisterCallbacks; the registry's reference
    // keeps the object behind it alive.
    return reactor.get();
  });
}

bool IpcConnect(std::int32_t id) {
  return RunGuardedOrReporting<bool>("IpcConnect", false, kNoReport, [&]() -> bool {
    std::shared_ptr<Channel> channel = FindChannel(id);
    return channel && channel->Connect();
  });
}

std::int32_t IpcPendingCount(std::int32_t id) {
  return RunGuardedOrReporting<std::int32_t>("IpcPendingCount", 0, kNoReport, [&]() -> std::int32_t {
    std::shared_ptr<Channel> channel = FindChannel(id);
    return channel ? channel->PendingCount() : 0;
  });
}

bool IpcSend(const char* text, std::int32_t id) {
  if (!text) return false;
  return RunGuardedOrReporting<bool>("IpcSend", false, kNoReport, [&]() -> bool {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return false;
    Message message;
    message.SetContent(std::string(text));
    return channel->Send(message);
  });
}

std::int64_t IpcWrittenCount(std::int32_t id) {
  using Count = std::int64_t;
  return RunGuardedOrReporting<Count>("IpcWrittenCount", 0, kNoReport, [&]() -> Count {
    std::shared_ptr<Channel> channel = FindChannel(id);
    auto* impl = dynamic_cast<ChannelImpl*>(channel.get());
    return impl ? impl->WrittenCount() : 0;
  });
}

bool IpcSetDrainTimeout(std::int32_t milliseconds, std::int32_t id) {
  return RunGuardedOrReporting<bool>("IpcSetDrainTimeout", false, kNoReport, [&]() -> bool {
    std::shared_ptr<Channel> channel = FindChannel(id);
    auto* impl = dynamic_cast<ChannelImpl*>(channel.get());
    if (!impl) return false;
    // 0 or less would mean the channel's default wait.
    impl->SetDrainTimeoutMs(milliseconds < 1 ? 1 : milliseconds);
    return true;
  });
}

void IpcUnregisterCallbacks(void* handle, std::int32_t id) {
  RunGuardedReporting("IpcUnregisterCallbacks", kNoReport, [&] {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return;
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    if (!registry) return;
    std::shared_ptr<IPCReactor> reactor = registry->FindReactor(id, handle);
    if (!reactor) return;
    // Taken from the channel first, then from the registry; the local reference keeps the listener
    // alive through both steps.
    channel->RemoveReactor(reactor);
    registry->UnregisterReactor(id, reactor.get());
  });
}

bool IpcDestroyChannel(std::int32_t id) {
  return RunGuardedOrReporting<bool>("IpcDestroyChannel", false, kNoReport, [&]() -> bool {
    std::shared_ptr<Channel> channel = FindChannel(id);
    if (!channel) return false;
    // Out of the registry first: an IpcConnect that comes while the channel is torn down no
    // longer finds it and cannot connect it again behind this call.
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    bool removed = registry && registry->RemoveChannel(id);
    // The local reference still holds the channel after its removal. If two calls race for one id,
    // both may get here, but only the one that erased the entry returns true.
    channel->Destroy();
    return removed;
  });
}

void IpcSetLogCallback(IpcLogCallback callback) {
  // Stored before the forwarder is installed, so the forwarder's first line already goes to the
  // new callback.
  g_logCallback.store(callback);
  // Installed again on every call: a sink set in between (IpcSetLogger, a channel's SetLogger)
  // replaced the forwarder, and the flat callback must not stay silent for the rest of the
  // process. A thread logging meanwhile keeps the sink it took until its line is written.
  RunGuardedReporting("IpcSetLogCallback", kNoReport, [&] { IpcSetLogger(&ForwardLog); });
}

void IpcShutdown() {
  RunGuardedReporting("IpcShutdown", kNoReport, [&] {
    std::shared_ptr<IpcChannelRegistry> registry = IpcChannelRegistry::Existing();
    if (!registry) return;
    // Destroyed while still in the table, since Clear empties the map this call walks; the
    // instance goes last, and the local reference keeps the registry valid until the end.
    registry->DestroyAllChannels();
    registry->Clear();
    IpcChannelRegistry::DeleteInstance();
  });
}

}  // namespace zel::ipc
