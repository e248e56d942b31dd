#pragma once

#include <atomic>

#include "core/siblings/LibraryMessageSenderZELSDKWrapper.h"

namespace zel {

// Another copy of this core library as a sibling ("ZelSDKCore.dll", suffix "_ZelSDKCore").
// When the best copy is this very library, its messages are handled in-process.
class LibraryMessageSenderZELSDKCore : public LibraryMessageSenderZELSDKWrapper {
 public:
  static constexpr const char* kLibraryFile = "ZelSDKCore.dll";
  static constexpr const char* kSuffix = "_ZelSDKCore";

  LibraryMessageSenderZELSDKCore();

  // Resolves the four Track entry points of the loaded core, once; nothing here calls them.
  void OnLibraryLoaded(HMODULE module) override;

  bool HasTrackEntryPoints() const { return trackApi_.load() != nullptr; }

 private:
  std::atomic<void*> trackApi_{nullptr};
  std::atomic<void*> trackMicroEvent_{nullptr};
  std::atomic<void*> trackEventDuration_{nullptr};
  std::atomic<void*> addMetricValue_{nullptr};
};

}  // namespace zel
