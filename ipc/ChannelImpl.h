#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/WeakListenerList.h"
#include "ipc/Channel.h"
#include "ipc/Receiver.h"
#include "ipc/Sender.h"

namespace zel::ipc {

// The platform-neutral part of every channel: state, listeners, send guards, dispatch of
// received messages with automatic replies, and the finish step.
class ChannelImpl : public Channel, public ChannelFeatureController, public ReceiveReactor {
 public:
  static constexpr i32 kDefaultTimeoutSeconds = 10;
  static constexpr i64 kDefaultDrainMs = 5000;

  ChannelImpl(std::string name, i32 role);
  ~ChannelImpl() override;

  bool SendAndWait(Message& request, Message& reply) override;
  bool Send(Message& message) override;
  i32 PendingCount() override;
  // Sender::WrittenCount of the current connection; 0 before one.
  i64 WrittenCount();
  void AddReactor(std::weak_ptr<ChannelReactor> reactor) override;
  void RemoveReactor(std::weak_ptr<ChannelReactor> reactor) override;
  bool SetTimeout(i32 seconds) override;
  void SetLogger(IpcLogSink sink) override;

  virtual std::string GetPipeName() = 0;
  virtual bool EstablishClientConnection() = 0;
  virtual bool EstablishServerConnection() = 0;
  virtual bool Listen() = 0;

  void SetFeature(bool on) override { feature_.store(on); }

  void OnMessages(std::vector<Message>& batch) override;
  void Disconnected(u32 errorCode) override;

  void Connected();
  void Finish();
  bool IsFinished() const { return finished_.load(); }
  bool IsConnected() const { return connected_.load(); }
  bool GetFeature() const { return feature_.load(); }
  i32 GetTimeout() const { return timeout_.load(); }
  i32 GetRole() const { return role_; }
  const std::string& GetName() const { return name_; }
  std::shared_ptr<Sender> GetSender();
  std::shared_ptr<Receiver> GetReceiver();

  // How long teardown gives queued frames, per wait (two waits); tests shorten it.
  void SetDrainTimeoutMs(i64 ms) { drainMs_.store(ms); }
  i64 GetDrainTimeoutMs() const { return drainMs_.load(); }

 protected:
  // Stores a new connection's parts unless the channel is finished (checked under the same
  // small lock that Finish takes), so a finish can never miss parts made after it.
  bool InstallParts(std::shared_ptr<Sender> sender, std::shared_ptr<Receiver> receiver);
  // Sets finished under the parts lock.
  void MarkFinished();
  // Called once the finished flag is set, for the platform to end its own waits.
  virtual void OnFinished() {}

  std::atomic<bool> connected_{false};
  std::atomic<bool> feature_{false};
  std::string name_;
  i32 role_;
  std::atomic<bool> finished_{false};
  std::atomic<i32> timeout_{kDefaultTimeoutSeconds};
  std::atomic<i64> drainMs_{kDefaultDrainMs};

 private:
  template <typename Call>
  void WalkReactors(Call call);

  std::mutex partsLock_;  // guards sender_ and receiver_
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<Receiver> receiver_;
  // Its walk lock is the channel's mutex: held while listeners run, one walk at a time.
  WeakListenerList<ChannelReactor> reactors_;
};

}  // namespace zel::ipc
