#include "core/siblings/LibraryMessageSender.h"

#include <vector>

#include "core/siblings/LibraryCandidateList.h"
#include "core/siblings/LibraryPathConfig.h"
#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "platform/FileIo.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr u32 kConfiguredPriority = 100;
constexpr u32 kThisLibraryPriority = 1;
constexpr u32 kHostPriority = 0;

std::string DefaultSuffix(const FilePath& libraryFile) {
  std::string stem = GetFileName(libraryFile).GetStem().ToUtf8();
  if (stem.compare(0, 3, "lib") == 0) stem.erase(0, 3);
  return "_" + stem;
}

}  // namespace

bool IsPermanentInitFailure(i32 code) {
  return code == kSiblingLoadFailed || code == kSiblingNotLoaded || code == kSiblingDeclined;
}

LibraryMessageSender::LibraryMessageSender(const FilePath& libraryFile, const std::string& suffix)
    : suffix_(suffix.empty() ? DefaultSuffix(libraryFile) : suffix), fileName_(libraryFile) {
  initializeName_ = "Initialize" + suffix_;
  initializeExName_ = "InitializeEx" + suffix_;
  finalizeName_ = "Finalize" + suffix_;
  processMessageName_ = "ProcessMessage" + suffix_;
  freeMessageName_ = "FreeMessage" + suffix_;
}

LibraryMessageSender::~LibraryMessageSender() { UnloadLibrary(); }

int LibraryMessageSender::SendMessage(const std::string& name, const JsonValue& input, JsonValue& output) {
  int result = EnsureLoaded();
  if (result != kResultOk) return result;
  return MessageSender::SendMessage(name, input, output);
}

void LibraryMessageSender::SetAlternativeDirectory(const FilePath& folder) {
  ScopedLock guard(loadLock_);
  alternativeFolder_ = folder;
}

void LibraryMessageSender::SetConfigFolder(const FilePath& folder) {
  ScopedLock guard(loadLock_);
  configFolder_ = folder;
}

int LibraryMessageSender::EnsureLoaded() {
  if (IsLoaded()) return kResultOk;
  if (IsPermanentInitFailure(lastInitResult_.load())) return lastInitResult_.load();
  ScopedLock guard(loadLock_);
  if (IsLoaded()) return kResultOk;
  i32 last = lastInitResult_.load();
  if (IsPermanentInitFailure(last)) return last;
  // The stand-in for an unknown module has no file to look for.
  if (fileName_.IsEmpty()) return kSiblingLoadFailed;
  if (LoadFromDirectory(FindLibraryDirectory())) return kResultOk;
  last = lastInitResult_.load();
  return last != kResultOk ? last : kSiblingLoadFailed;
}

FilePath LibraryMessageSender::FindLibraryDirectory() {
  ScopedLock guard(loadLock_);
  if (!configFolder_.IsEmpty()) SetConfigDirectory(configFolder_);
  FilePath library;
  FilePath key;
  LibraryPathConfig::Instance().GetLibraryPathAndKey(library, key);
  const bool relative = IsRelativePath(library);
  LibraryCandidateList candidates(relative, library, fileName_);
  if (!relative) {
    candidates.AddCandidate(library, kConfiguredPriority);
  } else if (!key.IsEmpty()) {
    candidates.AddCandidate(AppendPath(key, library), kConfiguredPriority);
  }
  const FilePath thisFolder = GetParentPath(GetSpecialPath(kSpecialPathThisLibraryFile, false));
  candidates.AddCandidate(thisFolder, kThisLibraryPriority);
  candidates.AddCandidate(GetParentPath(GetSpecialPath(kSpecialPathHostExecutableFile, false)), kHostPriority);
  return candidates.IsEmpty() ? thisFolder : GetParentPath(candidates.Best().path);
}

bool LibraryMessageSender::LoadFromDirectory(const FilePath& folder) {
  ScopedLock guard(loadLock_);
  ZEL_LOG(kLogDebug, "Trying to load library %s from %s", fileName_.ToUtf8().c_str(), folder.ToUtf8().c_str());
  if (!rememberedLocation_.IsEmpty() && rememberedLocation_ == folder) return IsLoaded();
  UnloadLibrary();
  if (!IsDirectory(folder)) {
    ZEL_LOG(kLogWarn, "Library %s not found %s", fileName_.ToUtf8().c_str(), folder.ToUtf8().c_str());
    return false;
  }
  std::vector<FilePath> folders;
  // The alternative copy goes first only when newer; whether it is trusted is checked as it is
  // loaded, and an untrusted one gives way to the folder's copy.
  if (!alternativeFolder_.IsEmpty() &&
      GetFileVersion(AppendPath(alternativeFolder_, fileName_)) > GetFileVersion(AppendPath(folder, fileName_))) {
    folders.push_back(alternativeFolder_);
  }
  folders.push_back(folder);
  for (const FilePath& candidate : folders) {
    UnloadLibrary();
    FilePath file = AppendPath(candidate, fileName_);
    rememberedLocation_ = file;
    if (!PathExists(file) || IsDirectory(file)) continue;
    if (TryLoad(candidate, file) == Attempt::kDone) break;
  }
  return IsLoaded();
}

}  // namespace zel
