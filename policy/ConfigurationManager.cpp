#include "policy/ConfigurationManager.h"

#include <limits>
#include <set>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/NamedMutex.h"
#include "foundation/ScopedLock.h"
#include "foundation/SeamSlot.h"
#include "foundation/SingletonManager.h"
#include "foundation/StdStringMatcherSimple.h"
#include "foundation/TextConversion.h"
#include "foundation/TextUtils.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"
#include "platform/Sha256.h"
#include "policy/ConfigKeys.h"

namespace zel {
namespace {

namespace keys = config_keys;

// DecideEnvironmentIfNeeded tries the names in this order and takes the first match.
constexpr const char* kEnvironments[] = {"dev", "stg", "prd"};

struct EnvironmentUrls {
  const char* name;
  const char* aseUrl;
  const char* whitelistUrl;
};

// PutGlobalDefaultsLocked picks rows by index (0 dev, 1 stg, 2 prd), so the order must not change
// without it.
constexpr EnvironmentUrls kEnvironmentUrls[] = {
    {"dev", "https://ase-dev.zelsdk.veridane.com/zel/v1/analytics/batch",
     "https://whitelist-dev.zelsdk.veridane.com/api/v1/whitelist/"},
    {"stg", "https://ase-stg.zelsdk.veridane.com/zel/v1/analytics/batch",
     "https://whitelist-stg.zelsdk.veridane.com/api/v1/whitelist/"},
    {"prd", "https://ase.zelsdk.veridane.com/zel/v1/analytics/batch",
     "https://whitelist.zelsdk.veridane.com/api/v1/whitelist/"},
};

// The seed folders of a test; empty for the real ones.
SeamSlot<ConfigurationManager::SeedFolders>& TestSeedFolders() {
  return SeamSlotOf<ConfigurationManager::SeedFolders>();
}

// Any key with a leading underscore counts, not just the known ones: such a key is neither taken
// from a file nor written to one.
bool IsBookkeepingKey(const std::string& name) { return !name.empty() && name[0] == '_'; }

// The number of a value as a 64-bit integer, saturating; NaN gives 0.
i64 ToInt64(const JsonValue& value) { return value.AsInt64(); }

i64 SaturatingMultiply(i64 value, i64 factor) {
  // Both are positive where this is used; a product beyond the range saturates.
  if (value > 0 && factor > 0 && value > std::numeric_limits<i64>::max() / factor) {
    return std::numeric_limits<i64>::max();
  }
  return value * factor;
}

// Holds an inter-process mutex for a file while it is read or written. It is only tried:
// another process holding it must not stall this one, so the work goes ahead either way.
class FileMutexScope {
 public:
  explicit FileMutexScope(const FilePath& file)
      : mutex_(ConfigurationManager::GetFileMutexName(file).c_str()) {
    mutex_.TryLock();
  }
  ~FileMutexScope() { mutex_.Unlock(); }

 private:
  NamedMutex mutex_;
};

}  // namespace

ConfigurationManager* ConfigurationManager::GetInstance(int mode) {
  return GetSingletonInstance<ConfigurationManager>(mode, kConfigurationManagerSingleton);
}

std::string ConfigurationManager::GetConfigFileName(i32 scope) {
  switch (scope) {
    case kConfigScopeLocal:
      return kLocalFileName;
    case kConfigScopeGlobal:
      return kGlobalFileName;
    default:
      return std::string();
  }
}

bool ConfigurationManager::IsKnownEnvironment(const std::string& name) {
  for (const char* known : kEnvironments) {
    if (name == known) return true;
  }
  return false;
}

std::wstring ConfigurationManager::GetFileMutexName(const FilePath& file) {
  // A mutex name cannot hold a backslash, so the path is hashed; case is folded because the
  // file system ignores it.
  std::wstring normalized = ToLower(NormalizePath(file).Value());
  // 32 hex digits keep the name at 49 characters however long the path is.
  return L"ZelSDKConfigFile_" + Utf8ToWString(Sha256HexOfWide(normalized).substr(0, 32));
}

ConfigurationManager::SeedFolders ConfigurationManager::SetSeedFoldersForTesting(
    SeedFolders folders) {
  return TestSeedFolders().Exchange(std::move(folders));
}

// The caller holds the lock and has checked the scope, which indexes the array directly. The
// modified mark is left alone, so loading defaults or file values does not by itself cause a save.
void ConfigurationManager::PutLocked(i32 scope, const char* key, const JsonValue& value) {
  stores_[scope][key] = value;
}

void ConfigurationManager::PutIfDifferentLocked(i32 scope, const char* key,
                                                const JsonValue& value) {
  if (stores_[scope].GetMember(key) != value) PutLocked(scope, key, value);
}

JsonValue ConfigurationManager::GetValue(const DualString& key, i32 scope, bool reload) {
  if (!IsValidConfigScope(scope)) return JsonValue();
  return RunGuardedOr("ConfigurationManager::GetValue", JsonValue(), [&]() -> JsonValue {
    ScopedLock guard(lock_);
    // A reload is cheap when nothing changed: LoadScope parses the file again only if its
    // modification time differs from the stored one.
    if (reload || !stores_[scope].GetMember(keys::kDefaultLoaded).AsBool()) LoadScope(scope);
    return stores_[scope].GetMember(key);
  });
}

DualString ConfigurationManager::GetStringValue(const DualString& key, i32 scope) {
  JsonValue value = GetValue(key, scope, false);
  if (value.IsNull()) return DualString();
  return value.GetString();
}

i64 ConfigurationManager::GetIntValue(const DualString& key, i32 scope, bool reload,
                                      i64 defaultValue) {
  JsonValue value = GetValue(key, scope, reload);
  if (value.IsNull()) return defaultValue;
  i64 number = ToInt64(value);
  // A positive default also means that the value has to be positive: with default 24, a stored 0
  // or -5 gives 24. With default 0, a stored -5 is returned as it is.
  if (defaultValue > 0 && number <= 0) return defaultValue;
  return number;
}

bool ConfigurationManager::HasValue(const DualString& key, i32 scope) {
  return !GetValue(key, scope, false).IsNull();
}

bool ConfigurationManager::SetValue(const DualString& key, const JsonValue& value, i32 scope) {
  if (!IsValidConfigScope(scope)) return false;
  return RunGuardedOr("ConfigurationManager::SetValue", false, [&]() -> bool {
    ScopedLock guard(lock_);
    // This read also loads the scope if needed. Without it, the first later read would load the
    // file and could put its value over the one set here. An equal value returns false and leaves
    // the store unmarked.
    if (GetValue(key, scope, false) == value) return false;
    stores_[scope][key] = value;
    stores_[scope][keys::kModified] = JsonValue(true);
    return true;
  });
}

bool ConfigurationManager::SetIntValue(const DualString& key, i64 value) {
  return SetValue(key, JsonValue(value), kConfigScopeRuntime);
}

bool ConfigurationManager::SetStringValue(const DualString& key, const DualString& value) {
  return SetValue(key, JsonValue(value), kConfigScopeRuntime);
}

bool ConfigurationManager::RemoveValue(const DualString& key) {
  return RunGuardedOr("ConfigurationManager::RemoveValue", false, [&]() -> bool {
    ScopedLock guard(lock_);
    // Only the runtime scope can lose a key this way; false means that there was nothing to
    // remove.
    if (GetValue(key, kConfigScopeRuntime, false).IsNull()) return false;
    JsonValue& store = stores_[kConfigScopeRuntime];
    store.RemoveMember(key.ToString());
    store[keys::kModified] = JsonValue(true);
    return true;
  });
}

void ConfigurationManager::PutGlobalDefaultsLocked() {
  const EnvironmentUrls* urls = &kEnvironmentUrls[2];
  // Asking for the environment reads the runtime scope and may load it, while the global scope is
  // still being loaded.
  if (IsDevEnvironment()) {
    urls = &kEnvironmentUrls[0];
  } else if (IsStgEnvironment()) {
    urls = &kEnvironmentUrls[1];
  }
  // Only the keys listed here get a default in the store. For others, such as the RUV durations,
  // the reader passes the default, so HasValue can still tell that they were not configured.
  PutIfDifferentLocked(kConfigScopeGlobal, keys::kCommunicationTimeOut, JsonValue(30));
  PutIfDifferentLocked(kConfigScopeGlobal, keys::kLogLevel, JsonValue(0));
  PutIfDifferentLocked(kConfigScopeGlobal, keys::kAseUrl, JsonValue(urls->aseUrl));
  PutIfDifferentLocked(kConfigScopeGlobal, keys::kFacetFilterWhitelistUrl,
                       JsonValue(urls->whitelistUrl));
  PutIfDifferentLocked(kConfigScopeGlobal, keys::kWhiteListUpdateInterval,
                       JsonValue(keys::kWhiteListUpdateIntervalDefault));
  PutIfDifferentLocked(kConfigScopeGlobal, keys::kSystemInfoUpdateInterval, JsonValue(24));
}

// Returns true on the first load of a scope and whenever the file was read again, even if it did
// not parse; false means that the store is unchanged. SaveScope relies on this to know when to
// merge.
bool ConfigurationManager::LoadScope(i32 scope) {
  if (!IsValidConfigScope(scope)) return false;
  return RunGuardedOr("ConfigurationManager::LoadScope", false, [&]() -> bool {
    ScopedLock guard(lock_);
    JsonValue& store = stores_[scope];
    const bool pending = !store.GetMember(keys::kDefaultLoaded).AsBool();
    FilePath path(store.GetMember(keys::kFile).AsString());
    if (pending) {
      // Marked before the rest of the work, so that a read of this scope from within the load
      // finds it loaded instead of starting another load.
      PutLocked(scope, keys::kDefaultLoaded, JsonValue(true));
      if (scope == kConfigScopeGlobal) {
        PutGlobalDefaultsLocked();
        if (path.IsEmpty()) {
          path = AppendPath(GetDataDirectory(nullptr), FilePath(GetConfigFileName(scope)));
        }
      }
      // For scopes without a file the path is empty and this does nothing.
      SeedConfigFile(path, scope);
    }

    const i64 stored = ToInt64(store.GetMember(keys::kFileModTime));
    i64 readTime = stored;
    bool loaded = false;
    // The test is for a different time, not a later one, so a file replaced by an older copy is
    // read too. On the first load the stored time is 0.
    if (PathExists(path) && GetFileModifiedTime(path) != stored) {
      std::string text;
      {
        FileMutexScope fileLock(path);
        text = ReadTextFile(path);
      }
      JsonValue parsed;
      if (parsed.Parse(DualString(text))) {
        for (const DualString& name : GetJsonKeySet(parsed)) {
          const std::string member = name.ToString();
          // Bookkeeping in a file (such as "_defaultLoaded": false) must not steer the store.
          if (IsBookkeepingKey(member)) continue;
          // File values replace what the store holds, including values set but not yet saved. A
          // key deleted from the file stays in the store until ResetStores.
          PutIfDifferentLocked(scope, member.c_str(), parsed.GetMember(member));
        }
      } else {
        ZEL_LOG(kLogWarn, "ConfigurationManager::LoadScope: %s does not parse",
                path.ToUtf8().c_str());
      }
      // Taken after the read, and for a file that does not parse too: it is not parsed again
      // until it changes.
      readTime = GetFileModifiedTime(path);
      loaded = true;
    }
    if (loaded || pending) {
      // The path is recorded even when no file exists, so that SaveScope can create it. The time
      // then stays 0, and a file that appears later is picked up by a reload.
      PutLocked(scope, keys::kFile, JsonValue(path.ToUtf8()));
      PutLocked(scope, keys::kFileModTime, JsonValue(readTime));
      return true;
    }
    return false;
  });
}

void ConfigurationManager::SeedConfigFile(const FilePath& path, i32 scope) {
  // An existing file is never overwritten by a seed.
  if (path.IsEmpty() || PathExists(path)) return;
  FilePath name(GetConfigFileName(scope));
  SeedFolders folders = TestSeedFolders().Get();
  FilePath libraryFolder = folders.library;
  FilePath hostFolder = folders.host;
  if (libraryFolder.IsEmpty()) {
    libraryFolder = GetParentPath(GetSpecialPath(kSpecialPathThisLibraryFile, false));
  }
  if (hostFolder.IsEmpty()) hostFolder = GetSpecialPath(kSpecialPathHostExecutableFolder, false);
  // The copy beside the library wins over the one beside the host program. If neither can be
  // copied, the global store runs on its built-in defaults.
  if (CopyFileTo(AppendPath(libraryFolder, name), path)) return;
  CopyFileTo(AppendPath(hostFolder, name), path);
}

bool ConfigurationManager::SaveScope(i32 scope) {
  if (!IsValidConfigScope(scope)) return false;
  return RunGuardedOr("ConfigurationManager::SaveScope", false, [&]() -> bool {
    // Reading the path through GetStringValue loads the scope first, so the file name is known
    // even if nothing was read before. A scope without a file ends here.
    FilePath path(GetStringValue(keys::kFile, scope).ToString());
    if (path.IsEmpty()) return false;
    ScopedLock guard(lock_);
    JsonValue& store = stores_[scope];
    if (!store.GetMember(keys::kModified).AsBool() && PathExists(path)) return false;

    store.RemoveMember(keys::kModified);
    // Taken before LoadScope, which may put the file's values over the ones set in this process;
    // the copy still holds those for the merge.
    JsonValue copy = store;
    if (LoadScope(scope)) {
      copy.Merge(store, false);
      store = copy;
    }
    // The file gets none of the bookkeeping keys, while the store goes on using them, such as
    // kFile at the next save.
    for (const DualString& name : GetJsonKeySet(copy)) {
      const std::string member = name.ToString();
      if (IsBookkeepingKey(member)) copy.RemoveMember(member);
    }

    bool written = false;
    {
      FileMutexScope fileLock(path);
      // Other processes read this file at any time: it is replaced in one step, and a failed
      // write leaves the old file as it was.
      written = WriteStringToFile(path, copy.ToText().ToString(), L".saving", nullptr);
    }
    // Recording the new time keeps the next load from taking this process's own write for a change
    // made elsewhere.
    PutLocked(scope, keys::kFileModTime, JsonValue(GetFileModifiedTime(path)));
    if (!written) {
      ZEL_LOG(kLogError, "ConfigurationManager::SaveScope: cannot write %s",
              path.ToUtf8().c_str());
    }
    return written;
  });
}

void ConfigurationManager::SaveAll() {
  // The runtime scope is left out, since its values belong to this process alone. The results are
  // ignored, so a failed save of one scope does not stop the other.
  SaveScope(kConfigScopeLocal);
  SaveScope(kConfigScopeGlobal);
}

void ConfigurationManager::DecideEnvironmentIfNeeded() {
  RunGuarded("ConfigurationManager::DecideEnvironment", [&] {
    ScopedLock guard(lock_);
    // The decision is made once and then stays until ResetStores drops it. A value already set
    // under this key wins over the environment file.
    if (HasValue(keys::kDefaultEnv, kConfigScopeRuntime)) return;
    const std::string text = ReadTextFile(GetDataDirectory(kEnvironmentFileName));
    std::string result;
    if (!text.empty()) {
      // The whole text is the pattern, line breaks included.
      StdStringMatcherSimple matcher(Utf8ToWString(text).c_str(), false, kMatchContains);
      for (const char* name : kEnvironments) {
        if (matcher.Compare(Utf8ToWString(name)) == 0) {
          result = name;
          break;
        }
      }
    }
    // An absent or empty file and a text without a match all lead here with an empty result, and
    // so to "prd".
    if (!IsKnownEnvironment(result)) result = "prd";
    SetStringValue(keys::kDefaultEnv, DualString(result));
  });
}

bool ConfigurationManager::IsEnvironment(const char* name) {
  DecideEnvironmentIfNeeded();
  // The match is exact. A name set by a caller that is neither "dev" nor "stg" fails both tests
  // and gets the production addresses.
  return GetStringValue(keys::kDefaultEnv, kConfigScopeRuntime).ToString() == name;
}

bool ConfigurationManager::IsDevEnvironment() { return IsEnvironment("dev"); }

bool ConfigurationManager::IsStgEnvironment() { return IsEnvironment("stg"); }

// Minutes from the global scope become milliseconds cached in the runtime scope under the same
// key. With nothing configured, 5 minutes give 300000; 90 is cut to 60 and gives 3600000. Zero or
// a negative number falls back to 5. Once cached, a changed file has no effect until the runtime
// value is removed or the stores are reset.
u64 ConfigurationManager::GetRUVMaxIdleDuration() {
  i64 cached = GetIntValue(keys::kRUVMaxIdleDuration, kConfigScopeRuntime, false, 0);
  if (cached > 0) return static_cast<u64>(cached);
  i64 minutes = GetIntValue(keys::kRUVMaxIdleDuration, kConfigScopeGlobal, false,
                            keys::kRUVMaxIdleDurationMinutesDefault);
  if (minutes > 60) minutes = 60;
  i64 result = SaturatingMultiply(minutes, 60000);
  SetIntValue(keys::kRUVMaxIdleDuration, result);
  return static_cast<u64>(result);
}

// Caches like GetRUVMaxIdleDuration, but from hours to seconds and with no upper limit of its own:
// the default 8 gives 28800.
u64 ConfigurationManager::GetRUVActiveIdleUploadFrequency() {
  i64 cached = GetIntValue(keys::kRUVActiveIdleUploadFrequency, kConfigScopeRuntime, false, 0);
  if (cached > 0) return static_cast<u64>(cached);
  i64 hours = GetIntValue(keys::kRUVActiveIdleUploadFrequency, kConfigScopeGlobal, false,
                          keys::kRUVActiveIdleUploadFrequencyHoursDefault);
  // A huge hour count saturates rather than wrapping to a small or negative period.
  i64 result = SaturatingMultiply(hours, 3600);
  SetIntValue(keys::kRUVActiveIdleUploadFrequency, result);
  return static_cast<u64>(result);
}

bool ConfigurationManager::IsZELDisabled() {
  return GetIntValue(keys::kDisableZEL, kConfigScopeRuntime, false, 0) != 0;
}

// ResetStores carries this switch over, so reloading the configuration does not lift it.
void ConfigurationManager::DisableZEL() { SetIntValue(keys::kDisableZEL, 1); }

bool ConfigurationManager::IsAutoEnableKOS() {
  // An absent key means enabled, yet a stored 0 must mean disabled. Passing a default of 1 to
  // GetIntValue would not do, because a positive default replaces a stored 0.
  if (!HasValue(keys::kAutoEnableKOS, kConfigScopeGlobal)) return true;
  return GetIntValue(keys::kAutoEnableKOS, kConfigScopeGlobal, false, 0) != 0;
}

void ConfigurationManager::GetAutoEnableKOSPerProduct(JsonValue& out) {
  out.Reset();
  JsonValue value = GetValue(keys::kAutoEnableKOSPerProduct, kConfigScopeGlobal, false);
  // The result stays reset when the key is missing or its value counts as false, so the caller
  // never sees what it passed in.
  if (value.AsBool()) out = value;
}

void ConfigurationManager::ResetStores() {
  ScopedLock guard(lock_);
  // The switches of the process outlive a reload; everything else is taken afresh.
  JsonValue installerMode = stores_[kConfigScopeRuntime].GetMember(keys::kInstallerMode);
  JsonValue disabled = stores_[kConfigScopeRuntime].GetMember(keys::kDisableZEL);
  // This also clears the loaded marks, so the next read of each scope loads it again, and drops
  // the decided environment, the cached durations and any unsaved changes.
  for (JsonValue& store : stores_) store.Reset();
  // The null checks keep switches that were never set from turning into null members.
  if (!installerMode.IsNull()) PutLocked(kConfigScopeRuntime, keys::kInstallerMode, installerMode);
  if (!disabled.IsNull()) PutLocked(kConfigScopeRuntime, keys::kDisableZEL, disabled);
}

void ConfigurationManager::ReloadConfig(bool deleteFile) {
  RunGuarded("ConfigurationManager::ReloadConfig", [&] {
    // The instance is not released: host threads and the worker keep plain pointers to it.
    ConfigurationManager* manager = GetInstance(kSingletonGetOnly);
    // Without an instance there is no lock to take and nothing to reset, but the file is still
    // deleted if asked. The next load then seeds it again.
    ScopedLock guard(manager ? &manager->lock_ : nullptr);
    if (manager) manager->ResetStores();
    if (deleteFile) {
      // Under the lock, so that no reader seeds or reads the file between reset and delete.
      RemovePath(GetDataDirectory(kGlobalFileName), false);
    }
  });
}

void UpdateLogLevel(i64 requested, bool closeTargets) {
  RunGuarded("UpdateLogLevel", [&] {
    ConfigurationManager* config = ConfigurationManager::GetInstance();
    i64 cs = 0;
    i64 ll = 0;
    if (config) {
      // Only the first read asks for a reload; it brings the store up to date with the file, and
      // the second read uses the same state.
      cs = config->GetIntValue(config_keys::kLogLevelCS, kConfigScopeGlobal, true, 0);
      ll = config->GetIntValue(config_keys::kLogLevel, kConfigScopeGlobal, false, 0);
    }
    i64 level = requested;
    // The highest of the three levels wins, so the configuration can raise the requested level but
    // not lower it: requested 0 with LogLevelCS 3 and LogLevel 2 gives 3.
    if (cs > level) level = cs;
    if (ll > level) level = ll;
    Logger* logger = Logger::GetInstance();
    if (!logger) return;
    ZEL_LOG(kLogDebug, "UpdateLogLevel: Setting log level to %lld", static_cast<long long>(level));
    if (closeTargets) logger->CloseTargets();
    // The logger keeps a 32-bit level: a larger request saturates.
    i32 narrow = level > std::numeric_limits<i32>::max()   ? std::numeric_limits<i32>::max()
                 : level < std::numeric_limits<i32>::min() ? std::numeric_limits<i32>::min()
                                                           : static_cast<i32>(level);
    logger->SetLevel(narrow);
    ZEL_LOG(kLogDebug, "UpdateLogLevel: log level set to %d", logger->GetLogLevel());
  });
}

}  // namespace zel
