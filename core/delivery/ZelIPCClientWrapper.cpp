#include "core/delivery/ZelIPCClientWrapper.h"

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/WaitUntil.h"

namespace zel {

bool ZelIPCClientWrapper::Send(const std::string& text, const std::string* expectedReply) {
  return RunGuardedOr<bool>("ZelIPCClientWrapper::Send", false, [&]() -> bool {
    if (Role() == kRoleClient) Connect();
    if (Id() < 0 || !IsConnected()) return false;
    if (IsStalled()) {
      ZEL_LOG(kLogDebug, "ZelIPCClientWrapper::Send: %s channel %s does not take messages any more",
              RoleName(), Name().c_str());
      return false;
    }

    std::string note;
    bool wait = expectedReply != nullptr && !expectedReply->empty();
    if (wait) {
      std::string held;
      if (!ArmReply(*expectedReply, held)) {
        wait = false;
        note += " Another reply is already in progress: " + held;
      }
    }

    const u64 serial = SendMessage(text, true);
    bool ok = serial != 0;
    if (ok && wait) {
      // The dispatcher clears the flag when the echo arrives; polled every tenth of the wait.
      const bool replied = WaitUntil(
          CallbackHolder::FromStdFunction([this](u64) { return IsReplyArmed() ? 0 : 1; }), 0,
          kReplyWaitMs, 0);
      if (replied) {
        note += " Got reply: " + *expectedReply;
      } else {
        note += " Failed to wait for reply: " + *expectedReply;
        ok = false;
      }
    }
    if (!ok && wait) DisarmReply(*expectedReply);
    // The caller writes the event's file itself: the message is no longer handed back.
    if (!ok && serial != 0) ForgetMessage(serial);

    ZEL_LOG(ok ? kLogDebug : kLogWarn, "ZelIPCClientWrapper::Send:%s:%d message %s to %s %s.%s",
            RoleName(), static_cast<int>(Id()), text.c_str(), Name().c_str(),
            ok ? "success" : "failed", note.c_str());
    return ok;
  });
}

}  // namespace zel
