#include "core/siblings/LibraryPathConfig.h"

#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"

namespace zel {

namespace {
constexpr const char* kProductLibraryPath = "ProductLibraryPath";
constexpr const char* kLibraryFolder = "ZEL";
}  // namespace

LibraryPathConfig& LibraryPathConfig::Instance() {
  static LibraryPathConfig config;
  return config;
}

void LibraryPathConfig::SetConfigDirectory(const FilePath& folder) {
  ScopedLock guard(lock_);
  if (folder == configFolder_) return;
  configFolder_ = folder;
  config_.Reset();
}

void LibraryPathConfig::ReadIfNeeded() {
  if (config_.IsNull()) {
    LoadLibraryPathConfig(GetParentPath(GetSpecialPath(kSpecialPathHostExecutableFile, false)));
  }
}

FilePath LibraryPathConfig::GetLibraryPath() {
  ScopedLock guard(lock_);
  ReadIfNeeded();
  return libraryPath_;
}

FilePath LibraryPathConfig::GetLibraryPathKey() {
  ScopedLock guard(lock_);
  return libraryPathKey_;
}

void LibraryPathConfig::GetLibraryPathAndKey(FilePath& path, FilePath& key) {
  ScopedLock guard(lock_);
  ReadIfNeeded();
  path = libraryPath_;
  key = libraryPathKey_;
}

bool LibraryPathConfig::LoadSlpFile() {
  if (configFolder_.IsEmpty()) return false;
  FilePath file = AppendPath(configFolder_, FilePath(kFileName));
  if (!PathExists(file)) return false;
  // Machine-wide, the file steers what a service or an installer loads: a copy that a user
  // could have written is not taken (and not looked at again until the folder changes).
  if (IsMachineWideMode() && !IsWritableOnlyByAdministrators(file)) {
    ZEL_LOG(kLogWarn, "LibraryPathConfig::LoadSlpFile: %s is ignored: accounts other than administrators may write it",
            file.ToUtf8().c_str());
    config_.SetEmptyObject();
    return false;
  }
  config_.Parse(ReadTextFile(file));
  return !config_.IsNull() && config_.HasMember(kProductLibraryPath);
}

bool LibraryPathConfig::LoadLibraryPathConfig(const FilePath& hostFolder) {
  // What an earlier folder's file said does not outlive it: without a usable file the search
  // keeps to the library's and the host's folders.
  libraryPath_ = FilePath();
  libraryPathKey_ = FilePath();
  if (!LoadSlpFile()) return false;
  const JsonValue& folders = config_.GetMember(kProductLibraryPath);
  const std::string host = hostFolder.ToUtf8();
  if (folders.HasMember(host)) {
    libraryPath_ = FilePath(folders.GetMember(host).GetMember(kLibraryFolder).AsString());
    libraryPathKey_ = hostFolder;
    ZEL_LOG(kLogDev, "LoadLibraryPathConfig from CurrentPath: key = %s", host.c_str());
  } else {
    for (const DualString& name : GetJsonKeySet(folders)) {
      if (!IsPathPrefix(FilePath(name.ToString()), hostFolder)) continue;
      ZEL_LOG(kLogDev, "LoadLibraryPathConfig from CurrentPath Parents: key = %s, currentPath = %s",
              name.CStr(), host.c_str());
      libraryPath_ = FilePath(folders.GetMember(name).GetMember(kLibraryFolder).AsString());
      libraryPathKey_ = FilePath(name.ToString());
      break;
    }
  }
  ZEL_LOG(kLogDev, "LoadLibraryPathConfig found sLibraryPath = %s, sLibraryPathKey = %s",
          libraryPath_.ToUtf8().c_str(), libraryPathKey_.ToUtf8().c_str());
  return true;
}

void SetConfigDirectory(const FilePath& folder) { LibraryPathConfig::Instance().SetConfigDirectory(folder); }
FilePath GetLibraryPath() { return LibraryPathConfig::Instance().GetLibraryPath(); }
FilePath GetLibraryPathKey() { return LibraryPathConfig::Instance().GetLibraryPathKey(); }

}  // namespace zel
