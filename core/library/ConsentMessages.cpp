// The messages of consent: the host's consent dialog asks and changes the user's consent
// through the consent state, which queues the changes for the client service.
#include <string>

#include "core/library/ZelSDKCoreMessageHandler.h"
#include "policy/UserConsentSDKCore.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

UserConsentSDKCore& Consent() {
  return Created(UserConsentSDKCore::GetInstance(kSingletonGetOrCreate));
}

std::string LocaleOf(const JsonValue& input) { return input.GetMember("locale").AsString(); }

}  // namespace

i32 ZelSDKCoreMessageHandler::OnIsOptedIn(MessageRecord& record) {
  // A host that sends no data asks for the state alone.
  const bool withPreferences = !record.input.IsNull();
  JsonValue preferences;
  const i32 status =
      static_cast<i32>(Consent().IsOptedIn(withPreferences ? &preferences : nullptr));
  record.output["OptIN"] = status == kResultOk;
  if (withPreferences) record.output["preferences"] = preferences;
  return status;
}

i32 ZelSDKCoreMessageHandler::OnSetOptedIn(MessageRecord& record) {
  return static_cast<i32>(Consent().SetOptedIn(record.input));
}

i32 ZelSDKCoreMessageHandler::OnIsDADialogShown(MessageRecord& record) {
  const i32 status = static_cast<i32>(Consent().IsDADialogShown());
  record.output["DialogShown"] = status == kResultOk;
  return status;
}

i32 ZelSDKCoreMessageHandler::OnSetDADialogShown(MessageRecord& record) {
  return static_cast<i32>(Consent().SetDADialogShown(record.input));
}

i32 ZelSDKCoreMessageHandler::OnSyncUserConsent(MessageRecord& record) {
  UserConsentSDKCore& consent = Consent();
  JsonValue request = record.input;
  request["_apiCall"] = true;
  return static_cast<i32>(consent.SyncUserConsent(request));
}

i32 ZelSDKCoreMessageHandler::OnIsDialogStringsAvailable(MessageRecord& record) {
  return static_cast<i32>(Consent().IsDialogStringsAvailable(LocaleOf(record.input)));
}

i32 ZelSDKCoreMessageHandler::OnGetDADialogStrings(MessageRecord& record) {
  return static_cast<i32>(Consent().GetDADialogStrings(record.output, LocaleOf(record.input)));
}

}  // namespace zel
