#pragma once

#include <filesystem>
#include <string>

#include "platform/DataDirectory.h"
#include "platform/FilePath.h"
#include "tests/support/ScopedSeam.h"

namespace zel::test {

// Points the SDK data folder into a test's own folder for the scope's lifetime: the known
// folders (local, roaming and program data) become sub-folders of base, and the data folder's
// one-per-process choice is made afresh on entry and on exit. Tests thus never share the
// profile's SDK folder. One scope at a time per process.
class DataFolderScope {
 public:
  explicit DataFolderScope(const std::wstring& base)
      : folders_(&SetFilePathApiForTesting, {&Provide, nullptr}) {
    Base() = base;
    std::error_code ec;
    for (const wchar_t* name : {L"Local", L"Roaming", L"ProgramData", L"Common"}) {
      std::filesystem::create_directories(base + L"\\" + name, ec);
    }
    ResetDataDirectoryForTesting();
  }
  ~DataFolderScope() {
    ResetDataDirectoryForTesting();
    Base().clear();
  }

 private:
  ScopedSeam<FilePathApi> folders_;

  static std::wstring& Base() {
    static std::wstring base;
    return base;
  }
  static FilePath Provide(KnownFolder folder) {
    switch (folder) {
      case KnownFolder::kLocalAppData:
        return FilePath(Base() + L"\\Local");
      case KnownFolder::kRoamingAppData:
        return FilePath(Base() + L"\\Roaming");
      case KnownFolder::kProgramData:
        return FilePath(Base() + L"\\ProgramData");
      case KnownFolder::kProgramFilesCommon:
        return FilePath(Base() + L"\\Common");
    }
    return FilePath();
  }
};

}  // namespace zel::test
