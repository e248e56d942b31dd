#include "core/TestingFiles.h"
#include "foundation/SeamSlot.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"

namespace zel {

namespace {

FilePath PlatformDataDirectory() { return GetDataDirectory(nullptr); }

bool PlatformReadText(const FilePath& path, std::string& utf8) {
  utf8 = ReadTextFile(path);
  // An existing but empty file gives false too.
  return !utf8.empty();
}

bool PlatformDeleteFile(const FilePath& path) { return DeleteFileForced(path); }

SeamSlot<TestingFileApi>& ApiSlot() {
  static auto* slot = new SeamSlot<TestingFileApi>({});  // never destroyed: used until the end
  return *slot;
}

}  // namespace

TestingFileApi GetTestingFileApi() {
  TestingFileApi api = ApiSlot().Get();
  if (!api.dataDirectory) api.dataDirectory = &PlatformDataDirectory;
  if (!api.readText) api.readText = &PlatformReadText;
  if (!api.deleteFile) api.deleteFile = &PlatformDeleteFile;
  return api;
}

TestingFileApi SetTestingFileApiForTesting(TestingFileApi api) { return ApiSlot().Exchange(api); }

}  // namespace zel
