#include "core/siblings/LibraryMessageSenderZELSDKCore.h"

#include "foundation/SystemHelpers.h"

namespace zel {

LibraryMessageSenderZELSDKCore::LibraryMessageSenderZELSDKCore()
    : LibraryMessageSenderZELSDKWrapper(FilePath(kLibraryFile), kSuffix) {}

void LibraryMessageSenderZELSDKCore::OnLibraryLoaded(HMODULE module) {
  if (!module || HasTrackEntryPoints()) return;
  trackMicroEvent_.store(GetProcAddressSafe(module, "TrackMicroEvent_ZelSDKCore"));
  trackEventDuration_.store(GetProcAddressSafe(module, "TrackEventDuration_ZelSDKCore"));
  addMetricValue_.store(GetProcAddressSafe(module, "AddMetricValue_ZelSDKCore"));
  trackApi_.store(GetProcAddressSafe(module, "TrackAPI_ZelSDKCore"));
}

}  // namespace zel
