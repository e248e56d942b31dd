#pragma once

#include <string>

#include "platform/FilePath.h"

namespace zel {

// The file operations of the testing hooks: the SDK folder and file helpers, behind one table
// so that tests keep their test files in a folder of their own.
// A null entry is the platform's operation.
struct TestingFileApi {
  FilePath (*dataDirectory)();  // the SDK data folder
  bool (*readText)(const FilePath& path, std::string& utf8);  // byte-order marks honoured
  bool (*deleteFile)(const FilePath& path);
};

// The table in force, every entry set.
TestingFileApi GetTestingFileApi();
// Installs a table and returns the one installed before.
TestingFileApi SetTestingFileApiForTesting(TestingFileApi api);

// One file-name component that stays inside its folder: no separators, "..", ":", control
// characters, wildcards or device names. Names that arrive in messages are used as file
// names only when they pass.
bool IsPlainFileName(const std::string& name);

}  // namespace zel
