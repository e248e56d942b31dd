#include "core/delivery/ZelIPCChannel.h"

#include <algorithm>

#include "core/common/LibraryLifetime.h"
#include "core/delivery/ZelIPCWrapperCallbacks.h"
#include "core/delivery/ZelIPCWrapperManager.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "foundation/SystemHelpers.h"
#include "foundation/WaitUntil.h"
#include "ipc/IpcInterface.h"

namespace zel {

namespace {

// The IPC library's numbering of the roles.
constexpr std::int32_t kIpcRoleServer = 0;
constexpr std::int32_t kIpcRoleClient = 1;
// Teardown takes back what is unwritten, so the IPC library need not wait for it again.
constexpr std::int32_t kIpcDrainMs = 1;
constexpr i64 kDestroyPollMs = 300;

const ipc::IpcCallbacks kCallbacks = {&ZelIPCWrapper_OnConnect, &ZelIPCWrapper_OnDisconnect,
                                      &ZelIPCWrapper_OnNewMessage};

int NothingPending(u64 channel, u64 /*context*/) {
  return reinterpret_cast<ZelIPCChannel*>(channel)->PendingCount() == 0 ? 1 : 0;
}

}  // namespace

ZelIPCChannel::ZelIPCChannel(i32 role, std::string name) : role_(role), name_(std::move(name)) {}

ZelIPCChannel::~ZelIPCChannel() { Release(); }

const char* ZelIPCChannel::RoleName() const { return role_ == kRoleClient ? "client" : "server"; }

void ZelIPCChannel::SetUndeliveredHandler(UndeliveredHandler handler) {
  std::lock_guard<std::mutex> guard(outgoingLock_);
  undelivered_ = std::move(handler);
}

void ZelIPCChannel::Release() {
  RunGuarded("ZelIPCChannel::~ZelIPCChannel", [&] {
    // At process exit the channel's threads are gone, and under the loader lock none can end:
    // nothing is waited for or torn down then.
    if (IsProcessTerminating() || IsLibraryDetaching()) {
      // The registration stays (removing it could wait for the IPC library's lock), but no
      // callback that comes later reaches this object: its route is cut, without a lock.
      if (route_) {
        route_->Cut(kCallbackDrainMs);
        route_ = nullptr;
      }
      if (IsValid()) {
        ZEL_LOG(kLogWarn,
                "ZelIPCChannel::~ZelIPCChannel - Channnel was not released properly. Please call "
                "un-initialize/shutdown before main() exits");
      }
      return;
    }
    DestroyChannel();
  });
}

bool ZelIPCChannel::CreateChannel() {
  return RunGuardedOr<bool>("ZelIPCChannel::CreateChannel", false, [&]() -> bool {
    if (name_.empty()) return false;
    if (id_.load() >= 0) return IsValid();
    ZelIPCWrapperManager* manager = ZelIPCWrapperManager::GetInstance(kSingletonGetOrCreate);
    if (!manager) return false;
    if (manager->MarkLogCallbackInstalled()) ipc::IpcSetLogCallback(&ZelIPCWrapper_OnLog);
    id_ = 0;
    ZEL_LOG(kLogDebug, "ZelIPCChannel::CreateChannel. Creating %s channel %s", RoleName(),
            name_.c_str());
    // The id is written also when the creation fails (then it may name another channel): only
    // a creation that succeeded gives this object an id.
    std::int32_t id = 0;
    const bool created = ipc::IpcCreateChannel(
        &id, name_.c_str(), role_ == kRoleClient ? kIpcRoleClient : kIpcRoleServer);
    if (!created) {
      ZEL_LOG(kLogError, "ZelIPCChannel::CreateChannel. Failed to create %s channel %s", RoleName(),
              name_.c_str());
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(outgoingLock_);
      outgoing_.clear();
      confirmedWritten_ = 0;
    }
    id_ = id;
    created_ = true;
    ipc::IpcSetChannelFeature(true, id);
    route_ = manager->AddChannel(id, this);
    if (role_ == kRoleClient) ipc::IpcSetTimeout(kConnectTimeoutSeconds, id);
    ZEL_LOG(kLogDebug, "ZelIPCChannel::CreateChannel. Created %s channel %s with ID %d", RoleName(),
            name_.c_str(), static_cast<int>(id));
    callbacksHandle_ = ipc::IpcRegisterCallbacks(&kCallbacks, id);
    return true;
  });
}

bool ZelIPCChannel::Connect() {
  return RunGuardedOr<bool>("ZelIPCChannel::Connect", false, [&]() -> bool {
    if (disconnected_.load() && IsValid()) DestroyChannel();
    if (!CreateChannel()) return false;
    if (connected_.load()) return true;
    const int id = static_cast<int>(id_.load());
    ZEL_LOG(kLogDebug, "ZelIPCChannel::Connect. Start Connecting to %s %s channel with ID %d",
            name_.c_str(), RoleName(), id);
    connected_ = ipc::IpcConnect(id_.load());
    if (connected_.load()) {
      ZEL_LOG(kLogInfo, "ZelIPCChannel::Connect. %s to %s %s channel with ID %d", "Connected",
              name_.c_str(), RoleName(), id);
    } else {
      ZEL_LOG(kLogError, "ZelIPCChannel::Connect. %s to %s %s channel with ID %d",
              "Failed to connect", name_.c_str(), RoleName(), id);
    }
    return connected_.load();
  });
}

void ZelIPCChannel::TrimWrittenLocked() {
  if (!IsValid() || outgoing_.empty()) return;
  const i64 written = ipc::IpcWrittenCount(id_.load());
  while (confirmedWritten_ < written && !outgoing_.empty()) {
    outgoing_.pop_front();
    ++confirmedWritten_;
  }
}

int ZelIPCChannel::PendingCount() {
  return RunGuardedOr<int>("ZelIPCChannel::PendingCount", 0, [&]() -> int {
    if (id_.load() < 0 || disconnected_.load()) return 0;
    std::lock_guard<std::mutex> guard(outgoingLock_);
    TrimWrittenLocked();
    return StalledLocked() ? 0 : static_cast<int>(outgoing_.size());
  });
}

bool ZelIPCChannel::StalledLocked() const {
  return !outgoing_.empty() &&
         GetTickCountMs() - outgoing_.front().acceptedMs >= static_cast<u64>(kStalledWriteMs);
}

u64 ZelIPCChannel::SendMessage(const std::string& text, bool takeBack) {
  std::lock_guard<std::mutex> guard(outgoingLock_);
  if (!IsValid() || !ipc::IpcSend(text.c_str(), id_.load())) return 0;
  const u64 serial = nextSerial_++;
  outgoing_.push_back({serial, takeBack, GetTickCountMs(), text});
  TrimWrittenLocked();
  return serial;
}

void ZelIPCChannel::ForgetMessage(u64 serial) {
  std::lock_guard<std::mutex> guard(outgoingLock_);
  for (Outgoing& message : outgoing_) {
    if (message.serial == serial) message.takeBack = false;
  }
}

bool ZelIPCChannel::IsStalled() {
  std::lock_guard<std::mutex> guard(outgoingLock_);
  TrimWrittenLocked();
  return StalledLocked();
}

std::vector<std::string> ZelIPCChannel::TakeUnwritten() {
  std::vector<std::string> texts;
  std::lock_guard<std::mutex> guard(outgoingLock_);
  TrimWrittenLocked();
  for (Outgoing& message : outgoing_) {
    if (message.takeBack) texts.push_back(std::move(message.text));
  }
  outgoing_.clear();
  confirmedWritten_ = 0;
  return texts;
}

int ZelIPCChannel::DestroyChannel(i64 waitMs) {
  return RunGuardedOr<int>("ZelIPCChannel::DestroyChannel", 0, [&]() -> int {
    const i32 id = id_.load();
    if (id < 0) return 1;
    ZEL_LOG(kLogInfo, "ZelIPCChannel::DestroyChannel. Destroying %s channel %s with ID %d",
            RoleName(), name_.c_str(), static_cast<int>(id));
    if (!WaitUntil(CallbackHolder::FromFunctionAndContext(&NothingPending, 0),
                   reinterpret_cast<u64>(this), waitMs, std::min(waitMs, kDestroyPollMs))) {
      ZEL_LOG(kLogWarn, "ZelIPCChannel::DestroyChannel. %d messages still in pending q.",
              PendingCount());
    }
    // Read before the channel goes: after that its count is no longer there.
    std::vector<std::string> unwritten = TakeUnwritten();
    IpcChannelRoute* route = nullptr;
    if (ZelIPCWrapperManager* manager = ZelIPCWrapperManager::GetInstance(kSingletonGetOnly)) {
      route = manager->RemoveChannel(id);
    }
    // Unregistered first: once it returns no callback of this channel runs any more.
    if (callbacksHandle_) {
      ipc::IpcUnregisterCallbacks(callbacksHandle_, id);
      callbacksHandle_ = nullptr;
    }
    if (route) {
      // A use still in progress (a callback that cannot have come from the IPC library any
      // more) keeps its route: it is not freed under it.
      if (route->Cut(kCallbackDrainMs)) delete route;
    }
    route_ = nullptr;
    bool removed = false;
    if (IsValid()) {
      ipc::IpcSetDrainTimeout(kIpcDrainMs, id);
      removed = ipc::IpcDestroyChannel(id);
    }
    id_ = -1;
    created_ = false;
    connected_ = false;
    disconnected_ = false;
    if (!unwritten.empty()) {
      ZEL_LOG(kLogWarn, "ZelIPCChannel::DestroyChannel. %d messages were not written; handed back.",
              static_cast<int>(unwritten.size()));
      UndeliveredHandler handler;
      {
        std::lock_guard<std::mutex> guard(outgoingLock_);
        handler = undelivered_;
      }
      for (const std::string& text : unwritten) {
        if (handler) RunGuarded("ZelIPCChannel::DestroyChannel", [&] { handler(text); });
      }
    }
    return removed ? 1 : 0;
  });
}

void ZelIPCChannel::HandleConnected() {
  connected_ = true;
  OnConnect();
}

void ZelIPCChannel::HandleDisconnected() {
  disconnected_ = true;
  OnDisconnect();
}

bool ZelIPCChannel::ArmReply(const std::string& expected, std::string& held) {
  ScopedLock guard(replyLock_);
  if (!expectedReply_.empty()) {
    held = expectedReply_;
    return false;
  }
  expectedReply_ = expected;
  replyArmed_ = true;
  return true;
}

void ZelIPCChannel::DisarmReply(const std::string& expected) {
  ScopedLock guard(replyLock_);
  if (expectedReply_ != expected) return;
  replyArmed_ = false;
  expectedReply_.clear();
}

bool ZelIPCChannel::ConsumeExpectedReply(const std::string& text) {
  if (!replyArmed_.load()) return false;
  ScopedLock guard(replyLock_);
  if (!replyArmed_.load() || text != expectedReply_) return false;
  replyArmed_ = false;
  expectedReply_.clear();
  return true;
}

void ZelIPCChannel::HandleMessage(const char* text, i32 id) {
  if (text && ConsumeExpectedReply(text)) return;
  std::string reply;
  OnNewMessage(reply, text ? text : "", id);
  if (!reply.empty()) SendReply(reply);
}

void ZelIPCChannel::SendReply(const std::string& reply) {
  // On the dispatcher, inside the channel's callback: no connecting or rebuilding from here.
  if (!connected_.load() || SendMessage(reply, false) == 0) {
    ZEL_LOG(kLogWarn, "ZelIPCChannel::SendReply: reply not sent on %s channel %s", RoleName(),
            name_.c_str());
  }
}

}  // namespace zel
