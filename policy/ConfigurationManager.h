#pragma once

#include <string>

#include "foundation/DualString.h"
#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"
#include "policy/ConfigScope.h"

namespace zel {

// The process-wide configuration key store. Three stores by ConfigScope; scope 1 starts with
// built-in defaults and takes the values of "ZelSDKGlobal.config" in the data folder, which
// is shared by every host process. Any thread may call any operation: every store access
// happens under one recursive lock and reads return copies. The file is looked at only at the
// first read of scope 1, at each read with the reload flag (UpdateLogLevel) and inside a save
// that finds work; then only when its last-write time changed.
class ConfigurationManager : public Singleton {
 public:
  static constexpr const char* kLocalFileName = "ZelSDK.config";
  static constexpr const char* kGlobalFileName = "ZelSDKGlobal.config";
  static constexpr const char* kEnvironmentFileName = "zel.env";

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static ConfigurationManager* GetInstance(int mode = kSingletonGetOrCreate);

  ConfigurationManager() = default;
  ~ConfigurationManager() override = default;
  // Releasing never saves.
  void OnRelease() override {}

  // A copy of the value; null when missing or the scope is invalid. Loads the scope first on
  // its first read, and whenever reload is set.
  JsonValue GetValue(const DualString& key, i32 scope, bool reload = false);
  // The null string for a missing key.
  DualString GetStringValue(const DualString& key, i32 scope);
  // The number truncated toward zero (saturating); missing: defaultValue; a number of 0 or
  // less gives defaultValue when that is greater than 0.
  i64 GetIntValue(const DualString& key, i32 scope, bool reload, i64 defaultValue);
  bool HasValue(const DualString& key, i32 scope);
  // False when the value is already stored (or the scope is invalid); else stores it and
  // marks the scope modified.
  bool SetValue(const DualString& key, const JsonValue& value, i32 scope);
  // In the runtime scope.
  bool SetIntValue(const DualString& key, i64 value);
  bool SetStringValue(const DualString& key, const DualString& value);
  // Runtime scope only; true when the key was there.
  bool RemoveValue(const DualString& key);

  // True when the scope was loaded for the first time or its file was read.
  bool LoadScope(i32 scope);
  // Writes a scope that has a file when it was modified or its file is missing; values of
  // this process win over the file's, keys only the file has are kept. "_" keys are never
  // written. The file is replaced in one step through a ".saving" temporary.
  bool SaveScope(i32 scope);
  void SaveAll();
  // "ZelSDK.config", "ZelSDKGlobal.config", or "" for any other scope.
  static std::string GetConfigFileName(i32 scope);

  // The environment is decided once per load from "zel.env" of the data folder.
  bool IsDevEnvironment();
  bool IsStgEnvironment();
  static bool IsKnownEnvironment(const std::string& name);

  // Milliseconds, computed once from minutes in scope 1 (at most 60) and cached in scope 2.
  u64 GetRUVMaxIdleDuration();
  // Seconds, computed once from hours in scope 1 (saturating) and cached in scope 2.
  u64 GetRUVActiveIdleUploadFrequency();

  bool IsZELDisabled();
  void DisableZEL();
  // On unless scope 1 holds "autoEnableKOS" with a value that reads as 0.
  bool IsAutoEnableKOS();
  // Null, or a copy of "autoEnableKOSPerProduct" of scope 1 when that is truthy.
  void GetAutoEnableKOSPerProduct(JsonValue& out);

  // Empties every store in place, so that the next read loads the global file afresh and
  // decides the environment again; the runtime switches "InstallerMode" and "DisableZEL"
  // stay. With deleteFile the global file of the data folder is removed first. The instance
  // itself stays: other threads may hold its pointer.
  static void ReloadConfig(bool deleteFile);

  // The name of the inter-process mutex that brackets reads and writes of a file.
  static std::wstring GetFileMutexName(const FilePath& file);

  // The two folders a missing global file is copied from: this library's and the host
  // executable's; an empty path stands for the real one.
  struct SeedFolders {
    FilePath library;
    FilePath host;
  };
  // Replaces them (in a test both are the test's own) and returns the ones set before.
  static SeedFolders SetSeedFoldersForTesting(SeedFolders folders);

 private:
  // Stores a value without marking the scope modified.
  void PutLocked(i32 scope, const char* key, const JsonValue& value);
  void PutIfDifferentLocked(i32 scope, const char* key, const JsonValue& value);
  void PutGlobalDefaultsLocked();
  void SeedConfigFile(const FilePath& path, i32 scope);
  void DecideEnvironmentIfNeeded();
  bool IsEnvironment(const char* name);
  void ResetStores();

  JsonValue stores_[3];
  RecursiveMutex lock_;
};

// Sets the logger's level to the largest of "LogLevelCS" (re-reading the global file when it
// changed), "LogLevel" and requested; with closeTargets the log targets are closed first.
void UpdateLogLevel(i64 requested, bool closeTargets);

}  // namespace zel
