#include <atomic>

#include "core/TestingFiles.h"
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

const TestingFileOps kPlatformOps = {&PlatformDataDirectory, &PlatformReadText,
                                     &PlatformDeleteFile};
std::atomic<const TestingFileOps*> g_ops{&kPlatformOps};

}  // namespace

const TestingFileOps& GetTestingFileOps() { return *g_ops.load(); }

void SetTestingFileOpsForTesting(const TestingFileOps* ops) {
  g_ops.store(ops ? ops : &kPlatformOps);
}

}  // namespace zel
