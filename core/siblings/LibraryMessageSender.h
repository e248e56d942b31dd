#pragma once

#include <atomic>
#include <string>

#include "core/siblings/MessageSender.h"
#include "foundation/RecursiveMutex.h"
#include "foundation/Types.h"
#include "foundation/WinTypes.h"
#include "platform/FilePath.h"

namespace zel {

// A sibling library of the SDK family. Its first message finds the best copy of the library
// file, loads it by full path, resolves the five suffixed entry points and initializes it;
// later messages go straight to its ProcessMessage. A copy outside this library's own folder
// is loaded only when its signature is trusted. An initialization result of 1, 8 or 12 is
// final: the library is let go and every later message gets that result.
//
// Loading is serialized by the load lock; the registry's lock, when held, is taken before it.
class LibraryMessageSender : public MessageSender {
 public:
  using InitializeFn = i32 (*)();
  using InitializeExFn = i32 (*)(const char* argument);
  using FinalizeFn = void (*)();

  // suffix: the export suffix ("_ZelSDKUI"); empty: "_" and the file's stem without a leading
  // "lib" (exact case).
  LibraryMessageSender(const FilePath& libraryFile, const std::string& suffix);
  ~LibraryMessageSender() override;

  // Loads on first use; a non-zero load result is the answer. Otherwise as MessageSender.
  int SendMessage(const std::string& name, const JsonValue& input, JsonValue& output) override;
  // After a load: the module as it then stands (null when the library declined).
  virtual void OnLibraryLoaded(HMODULE module) {}

  // A system-wide folder whose copy goes first when it is newer and trusted.
  void SetAlternativeDirectory(const FilePath& folder);
  // Where this sender's "slp.json" lies (made the process's configuration folder at each search).
  void SetConfigFolder(const FilePath& folder);

  // 0 when loaded; the final initialization result; else 1 (searched again next time).
  int EnsureLoaded();
  // The folder of the best copy (the configured folder, this library's, the host's), or this
  // library's folder when there is none.
  FilePath FindLibraryDirectory();
  // Tries the folder (after a newer trusted alternative copy); not again while the folder
  // stays the one last tried. True when loaded.
  bool LoadFromDirectory(const FilePath& folder);
  // Finalize and free an owned library; forget the entry points.
  void UnloadLibrary();
  // Forgets the library without calling into it: at process end it may be detached already.
  void Abandon();

  const std::string& GetSuffix() const { return suffix_; }
  i32 GetLastInitResult() const { return lastInitResult_.load(); }

 private:
  enum class Attempt { kNextFolder, kDone };

  // One folder's copy, path known to exist.
  Attempt TryLoad(const FilePath& folder, const FilePath& file);
  // This very library: its own entry points, without loading or initializing it again.
  Attempt UseThisLibrary(const FilePath& folder);
  void ClearEntryPoints();

  std::string initializeName_;
  std::string initializeExName_;
  std::string finalizeName_;
  std::string processMessageName_;
  std::string freeMessageName_;
  std::string suffix_;
  std::string initializeExArgument_;  // always empty
  FilePath fileName_;
  FilePath rememberedLocation_;  // folder last tried or loaded from; a file while it was missing
  FilePath alternativeFolder_;
  FilePath configFolder_;
  // Owned (freed by UnloadLibrary) when ownsModule_; this very library's handle is borrowed.
  HMODULE module_ = nullptr;
  bool ownsModule_ = false;
  FinalizeFn finalize_ = nullptr;
  RecursiveMutex loadLock_;
  std::atomic<i32> lastInitResult_{0};
};

// 1, 8 and 12: a library that gave one of these is not loaded again.
bool IsPermanentInitFailure(i32 code);

// Whether a library file from a folder other than this library's may be loaded: its signature
// check. A null entry is the platform's check (VerifyFileSignature), which a test platform
// cannot answer for the maker's real certificates.
struct SiblingSignatureApi {
  bool (*verifyFileSignature)(const FilePath& path) = nullptr;
};
// Returns the table installed before.
SiblingSignatureApi SetSiblingSignatureApiForTesting(SiblingSignatureApi api);

}  // namespace zel
