#pragma once

#include "foundation/CallbackHolder.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

struct _WIN32_FIND_DATAW;

namespace zel {

class StdStringMatcher;

// What a walk callback is handed for each entry.
struct DirectoryEntry {
  const FilePath* path = nullptr;  // borrowed for the call
  bool matched = false;            // the entry's name passed the walker's filter
  // The platform's find record (WIN32_FIND_DATAW); null on the second call for a folder,
  // made after its content.
  const _WIN32_FIND_DATAW* data = nullptr;
};

// The answer of a walk callback.
enum WalkResult : int {
  kWalkContinue = 0,
  kWalkEndFolder = 1,  // end the listing of the folder being listed; enclosing levels go on
  kWalkSkip = 2,       // do not descend into this folder
};

// Walks a folder tree depth first, in listing order. The callback (kind 1: function(entry
// address, context)) sees every entry; a folder it does not skip is walked and then reported
// once more with no record. An unset callback answers kWalkContinue.
class DirectoryWalker {
 public:
  // pattern null: every name matches. suffixFlag 0: pattern is a ";"-separated wildcard list;
  // 1: names must end with pattern. Both ignore case. An invalid wildcard list matches no
  // name.
  DirectoryWalker(CallbackFn callback, u64 context, const wchar_t* pattern, int suffixFlag);
  DirectoryWalker(CallbackHolder callback, const wchar_t* pattern, int suffixFlag);
  ~DirectoryWalker();
  DirectoryWalker(const DirectoryWalker&) = delete;
  DirectoryWalker& operator=(const DirectoryWalker&) = delete;

  // Installs the matchers (null for none); a replaced matcher is deleted when owned.
  void SetMatchers(StdStringMatcher* include, StdStringMatcher* exclude);
  // Whether the walker deletes its matchers.
  void SetOwnsMatchers(bool owns) { ownsMatchers_ = owns; }

  // Walks root (a folder, or one existing file, which is then the only entry). Returns the
  // number of matched entries seen, folders included. An empty root walks nothing.
  int Walk(const FilePath& root);

 private:
  int WalkFolder(const FilePath& root);
  bool Matches(const wchar_t* name) const;
  int Call(const FilePath& path, bool matched, const _WIN32_FIND_DATAW* data);

  CallbackHolder callback_;
  StdStringMatcher* include_ = nullptr;
  StdStringMatcher* exclude_ = nullptr;
  bool ownsMatchers_ = false;
  // Set when the pattern could not be turned into a matcher: nothing matches then.
  bool matchNothing_ = false;
};

}  // namespace zel
