#include "core/delivery/ClientServicePath.h"

#include "foundation/Log.h"
#include "foundation/SeamSlot.h"
#include "foundation/SystemHelpers.h"
#include "platform/DataDirectory.h"
#include "platform/SignatureCheck.h"

namespace zel {

namespace {

SeamSlot<ClientServicePathApi>& ApiSlot() {
  static SeamSlot<ClientServicePathApi> slot(ClientServicePathApi{nullptr, nullptr, nullptr});
  return slot;
}

FilePath LibraryFolder() {
  const ClientServicePathApi api = ApiSlot().Get();
  return api.libraryFolder ? api.libraryFolder()
                           : GetParentPath(GetSpecialPath(kSpecialPathThisLibraryFile, false));
}

FilePath HostFolder() {
  const ClientServicePathApi api = ApiSlot().Get();
  return api.hostFolder ? api.hostFolder()
                        : GetParentPath(GetSpecialPath(kSpecialPathHostExecutableFile, false));
}

bool SignatureTrusted(const FilePath& file) {
  const ClientServicePathApi api = ApiSlot().Get();
  return api.verifySignature ? api.verifySignature(file) : VerifyFileSignature(file);
}

}  // namespace

ClientServicePathApi SetClientServicePathApiForTesting(ClientServicePathApi api) {
  return ApiSlot().Exchange(api);
}

FilePath GetClientServicePath(bool systemWide) {
  if (systemWide) return GetSdkBinDirectory(kClientServiceExecutable);
  const FilePath own = AppendPath(LibraryFolder(), FilePath(kClientServiceExecutable));
  if (PathExists(own)) return own;
  return AppendPath(HostFolder(), FilePath(kClientServiceExecutable));
}

bool IsTrustedClientService(const FilePath& executable, ScopedFileHandle& held) {
  const bool ownFolder = GetParentPath(executable) == LibraryFolder();
  const bool serviceAccount = IsServiceAccount();
  if (ownFolder && !serviceAccount) return true;
  held = HoldFileForStart(executable);
  if (!held) return false;
  if (SignatureTrusted(executable)) return true;
  held.Reset();
  ZEL_LOG(kLogError, "LaunchClientService: '%s' is not started: its signature is not trusted%s",
          executable.ToUtf8().c_str(), serviceAccount ? " (service account)" : "");
  return false;
}

}  // namespace zel
