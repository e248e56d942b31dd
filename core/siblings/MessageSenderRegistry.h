#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/siblings/LibraryMessageSender.h"
#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"

namespace zel {

// One sender per known sibling module ("ZelSDKCore", "ZelSDKUI", "ROZK", "KOSUI",
// "BeaconCore"), made on first use. Each routed message runs under the registry's recursive
// lock, so sibling work is done one message at a time per process, and a sibling may call back
// into this library on the same thread.
//
// The siblings are let go by Teardown, which Finalize_ZelSDKCore calls; the registry's own
// destructor, run as this library is detached, calls into no sibling.
class MessageSenderRegistry {
 public:
  static MessageSenderRegistry& Instance();

  // 2 for an unknown module (names match exactly); else the sender's result. The object is the
  // input and receives the reply.
  int Send(const std::string& module, const std::string& message, JsonValue& object);
  // The module's sender, made when missing; null for an unknown name. The caller holds Lock().
  std::shared_ptr<LibraryMessageSender> GetMessageSender(const std::string& module);
  // Never null: an unknown name gets a sender without a library file, which answers 1. The
  // lock is not held once it returns.
  std::shared_ptr<LibraryMessageSender> FindMessageSender(const std::string& module);
  std::shared_ptr<LibraryMessageSender> GetBeaconCoreSender();
  // A copy of the object with "dst_session_id" goes to BeaconCore as "SendProductMessage";
  // the caller's object stays as it is.
  int SendProductMessage(const std::string& destinationSessionId, const JsonValue& object);

  // Finalizes and frees every loaded sibling and forgets the senders, so that the next use
  // starts afresh. With processTerminating the siblings are only forgotten.
  void Teardown(bool processTerminating);

  RecursiveMutex& Lock() { return lock_; }

 private:
  MessageSenderRegistry() = default;
  ~MessageSenderRegistry();

  static std::shared_ptr<LibraryMessageSender> CreateMessageSender(const std::string& module);
  static void SetSenderSearchFolders(const std::string& module, LibraryMessageSender& sender);

  RecursiveMutex lock_;
  std::map<std::string, std::shared_ptr<LibraryMessageSender>> senders_;
};

// Routes "module.message" (cut at the first "."; no "." means the module "ZelSDKCore").
int SendToModule(const std::string& name, JsonValue& object);
int SendProductMessage(const std::string& destinationSessionId, const JsonValue& object);

}  // namespace zel
