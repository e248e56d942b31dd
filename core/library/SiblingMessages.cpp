#include "core/siblings/MessageSenderRegistry.h"
#include "core/sessions/SessionManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/Guard.h"
#include "platform/FilePath.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// "InternalMessageEnableBeacon": also how the automatic enabling records its state.
i32 EnableBeacon(MessageRecord& record) {
  SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOrCreate);
  if (!sessions) return kResultInvalidArgs;
  const i32 result = sessions->SetBeaconState(record.input);
  if (sessions->IsBeaconEnabled(record.input)) {
    const FilePath self = GetSpecialPath(kSpecialPathThisLibraryFile, false);
    JsonValue where;
    where["path"] = GetParentPath(self).ToUtf8();
    where["name"] = GetFileName(self).GetStem().ToUtf8();
    where["_msg"] = "sdkPath";
    SendToModule("BeaconCore.InternalMessage", where);
  }
  return result;
}

int CallEnableBeacon(u64 /*handler*/, u64 record) {
  return RunGuardedOr("ZelSDKCoreMessageHandler::OnInternalMessageEnableBeacon", kResultInvalidArgs,
                      [&] { return EnableBeacon(*reinterpret_cast<MessageRecord*>(record)); });
}

}  // namespace

void RegisterSiblingMessages(ZelSDKCoreMessageHandler& handler) {
  handler.SetOperation("InternalMessageEnableBeacon", CallbackHolder::FromMember(&CallEnableBeacon, &handler));
}

}  // namespace zel
