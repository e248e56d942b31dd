#include <windows.h>

#include "core/siblings/LibraryMessageSender.h"
#include "foundation/Log.h"
#include "foundation/ScopedHandle.h"
#include "foundation/ScopedLock.h"
#include "foundation/SeamSlot.h"
#include "foundation/SystemHelpers.h"
#include "foundation/WindowsError.h"
#include "platform/SignatureCheck.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr const char* kWhere = "LibraryMessageSender::LoadFromDirectory";

bool IsSignatureTrusted(const FilePath& path) {
  const SiblingSignatureApi api = SeamSlotOf<SiblingSignatureApi>().Get();
  return api.verifyFileSignature ? api.verifyFileSignature(path) : VerifyFileSignature(path);
}

void AnchorInThisModule() {}

HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&AnchorInThisModule), &module)) {
    return nullptr;
  }
  return module;
}

// Kept open from the signature check until the library is mapped, so that the file that was
// checked is the file that is loaded: no one can write, rename or delete it in between.
ScopedFileHandle HoldFile(const FilePath& file) {
  return ScopedFileHandle(CreateFileW(file.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

template <typename T>
T Resolve(HMODULE module, const std::string& name) {
  return reinterpret_cast<T>(GetProcAddressSafe(module, name.c_str()));
}

}  // namespace

SiblingSignatureApi SetSiblingSignatureApiForTesting(SiblingSignatureApi api) {
  return SeamSlotOf<SiblingSignatureApi>().Exchange(api);
}

LibraryMessageSender::Attempt LibraryMessageSender::TryLoad(const FilePath& folder, const FilePath& file) {
  const FilePath thisFile = GetSpecialPath(kSpecialPathThisLibraryFile, false);
  if (file == thisFile) return UseThisLibrary(folder);

  const std::string path = file.ToUtf8();
  ScopedFileHandle hold;
  if (!(folder == GetParentPath(thisFile))) {
    hold = HoldFile(file);
    if (!hold) {
      LogLastWindowsError(kWhere, "CreateFileW");
      rememberedLocation_ = folder;
      return Attempt::kNextFolder;
    }
    if (!IsSignatureTrusted(file)) {
      ZEL_LOG(kLogError, "%s: %s is not signed by an accepted signer; not loaded", kWhere, path.c_str());
      rememberedLocation_ = folder;
      return Attempt::kNextFolder;
    }
  }
  ScopedModule module(LoadLibraryByPath(file.Value()));
  DWORD loadError = GetLastError();
  hold.Reset();
  ProcessMessageFn process = module ? Resolve<ProcessMessageFn>(module.Get(), processMessageName_) : nullptr;
  if (process) {
    ZEL_LOG(kLogDebug, "%s load ZEL SDK library from %s. %s", "Successfully", path.c_str(), "");
  } else {
    if (module) loadError = GetLastError();
    ZEL_LOG(kLogError, "%s load ZEL SDK library from %s. %s", "Failed to", path.c_str(),
            GetWindowsErrorText(loadError).c_str());
  }
  rememberedLocation_ = folder;
  // A library without ProcessMessage cannot be used: it goes before anything of it runs.
  if (!process) return Attempt::kNextFolder;

  auto initializeEx = Resolve<InitializeExFn>(module.Get(), initializeExName_);
  auto initialize = Resolve<InitializeFn>(module.Get(), initializeName_);
  auto finalize = Resolve<FinalizeFn>(module.Get(), finalizeName_);
  auto free = Resolve<FreeMessageFn>(module.Get(), freeMessageName_);
  i32 result = kResultOk;
  if (initializeEx) {
    result = initializeEx(initializeExArgument_.c_str());
  } else if (initialize) {
    result = initialize();
  }
  lastInitResult_.store(result);
  if (IsPermanentInitFailure(result)) {
    // Declined: finalized and freed as an unload would, and never published as loaded.
    if (finalize) finalize();
    module.Reset();
    OnLibraryLoaded(nullptr);
    return Attempt::kDone;
  }
  finalize_ = finalize;
  module_ = module.Release();
  ownsModule_ = true;
  // Published only now, so that no other thread sees a library that is not initialized.
  SetEntryPoints(process, free);
  OnLibraryLoaded(module_);
  return Attempt::kDone;
}

LibraryMessageSender::Attempt LibraryMessageSender::UseThisLibrary(const FilePath& folder) {
  // Loading this very file again would pin this library and run its start-up a second time:
  // its messages are handled in-process, through its own entry points.
  HMODULE self = ThisModule();
  ProcessMessageFn process = Resolve<ProcessMessageFn>(self, processMessageName_);
  rememberedLocation_ = folder;
  if (!process) {
    ZEL_LOG(kLogError, "%s load ZEL SDK library from %s. %s", "Failed to",
            AppendPath(folder, fileName_).ToUtf8().c_str(), "this module does not export it");
    return Attempt::kNextFolder;
  }
  ZEL_LOG(kLogDebug, "%s load ZEL SDK library from %s. %s", "Successfully",
          AppendPath(folder, fileName_).ToUtf8().c_str(), "(this module)");
  finalize_ = nullptr;
  module_ = self;
  ownsModule_ = false;
  SetEntryPoints(process, Resolve<FreeMessageFn>(self, freeMessageName_));
  OnLibraryLoaded(module_);
  return Attempt::kDone;
}

void LibraryMessageSender::ClearEntryPoints() {
  SetEntryPoints(nullptr, nullptr);
  finalize_ = nullptr;
  module_ = nullptr;
  ownsModule_ = false;
  rememberedLocation_ = FilePath();
}

void LibraryMessageSender::UnloadLibrary() {
  ScopedLock guard(loadLock_);
  if (!IsLoaded()) return;
  FinalizeFn finalize = finalize_;
  ScopedModule owned(ownsModule_ ? module_ : nullptr);
  ClearEntryPoints();
  if (owned && finalize) finalize();
  // owned frees the library here.
}

void LibraryMessageSender::Abandon() {
  ScopedLock guard(loadLock_);
  ClearEntryPoints();
}

}  // namespace zel
