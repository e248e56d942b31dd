/*
 * Works out the SDK's folder paths from the system's special folders and remembers the choice of
 * data folder. The first GetDataDirectory call picks the user's or the machine's folder under the
 * cache lock, and later calls copy the cached path. SetInstallerMode and the testing reset change
 * the mode and empty the cache under that same lock, so the next call chooses again. The other
 * folders are put together anew on each call.
 */
#include "platform/DataDirectory.h"

#include <atomic>
#include <initializer_list>
#include <string>

#include "foundation/RecursiveMutex.h"
#include "foundation/ScopedLock.h"
#include "foundation/SystemHelpers.h"
#include "platform/FileIo.h"

namespace zel {
namespace {

constexpr const wchar_t* kMakerFolder = L"Veridane";
constexpr const wchar_t* kDataFolder = L"ZELSDK";
constexpr const wchar_t* kSdkComponent = L"ZelDesktopSDK";
constexpr const wchar_t* kBeaconComponent = L"ZelBeaconClient";
constexpr const wchar_t* kOssivoComponent = L"ZelOssivoSDK";
constexpr const wchar_t* kBinFolder = L"bin";
constexpr const char* kStatusFile = "CS.json";
constexpr const wchar_t* kStatusFileWide = L"CS.json";

// Atomic because IsMachineWideMode reads it without taking the cache lock.
std::atomic<bool> g_installerMode{false};

// The cache and its lock live as long as the process; the lock guards the cache only.
struct DataDirectoryCache {
  RecursiveMutex lock;
  FilePath folder;
};

DataDirectoryCache& Cache() {
  // Never deleted, so calls made while static objects are being destroyed still find a valid lock.
  static DataDirectoryCache* cache = new DataDirectoryCache();
  return *cache;
}

FilePath Join(FilePath base, std::initializer_list<const wchar_t*> parts) {
  for (const wchar_t* part : parts) base = AppendPath(base, FilePath(part));
  return base;
}

FilePath ComponentBin(const wchar_t* component) {
  return Join(GetSpecialPath(kSpecialPathProgramFilesCommon, false),
              {kMakerFolder, component, kBinFolder});
}

FilePath ChooseDataDirectory() {
  FilePath machine = GetMachineDataDirectory();
  if (IsMachineWideMode()) return machine;
  FilePath local = GetSpecialPath(kSpecialPathLocalAppData, false);
  // Without its base the user's folder would be relative to wherever the host runs.
  if (local.IsEmpty()) return machine;
  FilePath user = Join(local, {kMakerFolder, kDataFolder});
  // The write test happens only when a choice is made; the cached answer is not tested again.
  return CanWrite(user) ? user : machine;
}

}  // namespace

void SetInstallerMode() {
  DataDirectoryCache& cache = Cache();
  ScopedLock guard(cache.lock);
  // Set under the lock a choice holds throughout, so a choice already running cannot store the old
  // folder after the cache is cleared.
  g_installerMode.store(true);
  cache.folder = FilePath();
}

bool IsMachineWideMode() { return g_installerMode.load() || IsServiceAccount(); }

FilePath GetDataDirectory(const char* sub) {
  FilePath folder;
  {
    DataDirectoryCache& cache = Cache();
    // Held across the choice so that concurrent first calls make it once.
    ScopedLock guard(cache.lock);
    // An empty path means no choice yet.
    if (cache.folder.IsEmpty()) cache.folder = ChooseDataDirectory();
    // Copied under the lock, since another thread may clear the cache once it is released.
    folder = cache.folder;
  }
  if (sub) folder = AppendPath(folder, FilePath(sub));
  return folder;
}

FilePath GetSdkBinDirectory(const wchar_t* sub) {
  FilePath folder = ComponentBin(kSdkComponent);
  if (sub) folder = AppendPath(folder, FilePath(sub));
  return folder;
}

FilePath GetBeaconClientBinDirectory() { return ComponentBin(kBeaconComponent); }

FilePath GetOssivoSdkBinDirectory() { return ComponentBin(kOssivoComponent); }

FilePath GetMachineDataDirectory() {
  return Join(GetSpecialPath(kSpecialPathProgramData, false), {kMakerFolder, kDataFolder});
}

FilePath GetRoamingCSStatusFilePath() {
  return Join(GetSpecialPath(kSpecialPathRoamingAppData, false),
              {kMakerFolder, kDataFolder, kStatusFileWide});
}

// Follows the data folder choice, so installer mode moves this file, while the roaming path stays
// the same.
FilePath GetCSStatusFilePath() { return GetDataDirectory(kStatusFile); }

void ResetDataDirectoryForTesting() {
  DataDirectoryCache& cache = Cache();
  ScopedLock guard(cache.lock);
  g_installerMode.store(false);
  cache.folder = FilePath();
}

}  // namespace zel
