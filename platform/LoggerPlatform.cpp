/*
 * Connects the logger to the path helpers by handing it two callbacks, so that the logger itself
 * needs no platform code.
 */
#include "platform/LoggerPlatform.h"

#include "foundation/Logger.h"
#include "platform/FilePath.h"

namespace zel {
namespace {

bool MarkerInTempFolder(const char* name) {
  return PathExists(AppendPath(GetTempDirectory(), FilePath(name)));
}

std::string ExecutableName() { return GetModulePath(nullptr, false).GetStem().ToUtf8(); }

}  // namespace

void InstallLoggerPlatform() { Logger::SetPlatform({&MarkerInTempFolder, &ExecutableName}); }

}  // namespace zel
