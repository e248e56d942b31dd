#include "core/testing/TestingFiles.h"
#include "foundation/SeamSlot.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"

namespace zel {

namespace {

FilePath PlatformDataDirectory() { return GetDataDirectory(nullptr); }

bool PlatformReadText(const FilePath& path, std::string& utf8) {
  utf8 = ReadTextFile(path);
  return !utf8.empty();
}

bool PlatformDeleteFile(const FilePath& path) { return DeleteFileForced(path); }

}  // namespace

TestingFileApi GetTestingFileApi() {
  static const TestingFileApi real = {&PlatformDataDirectory, &PlatformReadText,
                                      &PlatformDeleteFile};
  return InstalledOrReal(real, &TestingFileApi::dataDirectory, &TestingFileApi::readText,
                         &TestingFileApi::deleteFile);
}

TestingFileApi SetTestingFileApiForTesting(TestingFileApi api) {
  return SeamSlotOf<TestingFileApi>().Exchange(api);
}

}  // namespace zel
