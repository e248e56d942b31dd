#pragma once

#include "foundation/ScopedHandle.h"
#include "platform/FilePath.h"

namespace zel {

constexpr const wchar_t* kClientServiceExecutable = L"ZELClientService.exe";

// The places and the trust test of the client-service executable, replaceable where a test
// machine cannot show them: the library's own folder is the test's bin folder, and no file is
// ever trusted there. A null entry is the real one.
struct ClientServicePathApi {
  // The folder of this library.
  FilePath (*libraryFolder)();
  // The folder of the host executable.
  FilePath (*hostFolder)();
  // VerifyFileSignature.
  bool (*verifySignature)(const FilePath& file);
};
// Installs a table and returns the one installed before.
ClientServicePathApi SetClientServicePathApiForTesting(ClientServicePathApi api);

// systemWide false: the executable in this library's folder, or, when there is none, the one
// in the host's folder (whether or not it exists). true: the one in the SDK's common "bin".
FilePath GetClientServicePath(bool systemWide);

// Whether the executable may be started: a copy in this library's own folder may, unless the
// host runs in a service account; any other only when its signature is trusted. The file is
// kept open, so that it cannot be replaced, until held goes.
bool IsTrustedClientService(const FilePath& executable, ScopedFileHandle& held);

// The file opened for reading and shared for reading only; empty (and logged) on failure.
ScopedFileHandle HoldFileForStart(const FilePath& file);

}  // namespace zel
