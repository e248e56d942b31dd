// Binds the messages of consent, identity, testing, installer mode, disabling and the internal
// messages to their operations.
#include "core/tasks/ConsentTaskHooks.h"
#include "core/library/ZelSDKCoreMessageHandler.h"

namespace zel {

void RegisterConsentIdentityMessages(ZelSDKCoreMessageHandler& handler) {
  using H = ZelSDKCoreMessageHandler;
  // The consent messages queue their requests for the client service through this table.
  InstallConsentTaskHooks();
  handler.AddOperation<&H::OnIsOptedIn>("IsOptedIn");
  handler.AddOperation<&H::OnSetOptedIn>("SetOptedIn");
  handler.AddOperation<&H::OnIsDADialogShown>("IsDADialogShown");
  handler.AddOperation<&H::OnSetDADialogShown>("SetDADialogShown");
  handler.AddOperation<&H::OnSyncUserConsent>("SyncUserConsent");
  handler.AddOperation<&H::OnIsDialogStringsAvailable>("IsDialogStringsAvailable");
  handler.AddOperation<&H::OnGetDADialogStrings>("GetDADialogStrings");
  handler.AddOperation<&H::OnSetInstallerMode>("SetInstallerMode");
  handler.AddOperation<&H::OnGetDeviceID>("GetDeviceID");
  handler.AddOperation<&H::OnGetVOQDeviceID>("GetVOQDeviceID");
  handler.AddOperation<&H::OnGetSHA256Hash>("GetSHA256Hash");
  handler.AddOperation<&H::OnSetTestingFlags>("SetTestingFlags");
  handler.AddOperation<&H::OnSetTestingCallback>("SetTestingCallback");
  handler.AddOperation<&H::OnIsZELDisabled>("IsZELDisabled");
  handler.AddOperation<&H::OnDisableZEL>("DisableZEL");
  handler.AddOperation<&H::OnZELDisabledMessage>("OnDisableZEL");
  handler.AddOperation<&H::OnGetVersion>("GetVersion");
  handler.AddOperation<&H::OnInternalMessageSessionData>("InternalMessageSessionData");
  handler.AddOperation<&H::OnInternalMessage>("InternalMessage");
}

}  // namespace zel
