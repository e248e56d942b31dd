#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// A file-system path: one UTF-16 string, copied and moved as a value. The library writes
// backslashes; slashes count as separators only where trailing separators are removed.
class FilePath {
 public:
  FilePath() = default;
  FilePath(const std::wstring& path) : path_(path) {}
  FilePath(std::wstring&& path) : path_(std::move(path)) {}
  FilePath(const wchar_t* path) : path_(path ? path : L"") {}
  // UTF-8 text.
  FilePath(const std::string& path);
  FilePath(const char* path);
  FilePath(const FilePath&) = default;
  FilePath(FilePath&&) noexcept = default;
  FilePath& operator=(const FilePath&) = default;
  FilePath& operator=(FilePath&&) noexcept = default;

  const std::wstring& Value() const { return path_; }
  std::wstring& MutableValue() { return path_; }
  const wchar_t* CStr() const { return path_.c_str(); }
  bool IsEmpty() const { return path_.empty(); }
  size_t Length() const { return path_.size(); }

  std::string ToUtf8() const;

  // The file name without its extension.
  FilePath GetStem() const;

  // Equal when ComparePaths gives 0 (case, "." and "..", trailing separators ignored).
  bool operator==(const FilePath& other) const;
  bool operator!=(const FilePath& other) const { return !(*this == other); }

 private:
  std::wstring path_;
};

// Removes trailing backslashes and slashes while more than 2 characters remain: C:\ -> C:.
void StripTrailingSeparators(std::wstring& text);

// Joins with one backslash and resolves "." and ".." lexically; a full second part (drive or
// UNC) replaces the base. A base that begins with "." is joined as text, its dots kept. No
// length limit; non-empty inputs never give an empty path ("." stands for a join that
// climbs back to where a relative base started).
FilePath AppendPath(const FilePath& base, const FilePath& relative);

// The path without its last component; a drive root stays, a bare name becomes empty.
FilePath GetParentPath(const FilePath& path);
FilePath GetFileName(const FilePath& path);
// From the last "." of the file name, dot included; empty when the name has none.
std::wstring GetExtension(const FilePath& path);
// "zip" and ".zip" give the same result; null or "" removes the extension.
FilePath ReplaceExtension(const FilePath& path, const wchar_t* extension);

// True unless the path begins with a backslash or its second character is a colon.
bool IsRelativePath(const FilePath& path);

// Lexical "." and ".." resolution, trailing separators removed, then the UNC form of a
// mapped drive. An empty path stays empty.
FilePath CanonicalizePath(const FilePath& path);

// A path on a mapped network drive becomes its UNC name; returns whether it was replaced.
bool ToUniversalPath(FilePath& path);

// Absolute canonical form: a relative path is taken from the current folder first.
FilePath NormalizePath(const FilePath& path);

// 0 when both name the same path (case-insensitive comparison of the normalized forms).
int ComparePaths(const FilePath& a, const FilePath& b);

// True when prefix equals the leading whole components of path (normalized, any case).
bool IsPathPrefix(const FilePath& prefix, const FilePath& path);

// C: for C:\a\b, \\server for a UNC path.
FilePath GetPathRoot(const FilePath& path);

FilePath GetCurrentDirectoryPath();
// As the platform gives it, with its trailing backslash.
FilePath GetTempDirectory();

// The folders that come from the platform's known-folder store.
enum class KnownFolder : i32 {
  kLocalAppData = 0,
  kRoamingAppData = 1,
  kProgramData = 2,
  kProgramFilesCommon = 9,
};

// Empty on failure.
FilePath GetKnownFolderPath(KnownFolder folder);

// With isAddress set, moduleOrAddress is any code address inside the module; else it is the
// module handle (null: the host executable). The module's reference count is not changed.
FilePath GetModulePath(const void* moduleOrAddress, bool isAddress);

enum SpecialPathId : i32 {
  kSpecialPathLocalAppData = 0,
  kSpecialPathRoamingAppData = 1,
  kSpecialPathProgramData = 2,
  kSpecialPathHostExecutable = 3,
  kSpecialPathThisLibrary = 4,
  kSpecialPathThisLibraryFile = 5,
  kSpecialPathHostExecutableFile = 6,
  kSpecialPathHostFolder = 7,
  kSpecialPathHostExecutableFolder = 8,
  kSpecialPathProgramFilesCommon = 9,
};

// Empty for an unknown id. With create set the folder is created when missing.
FilePath GetSpecialPath(i32 id, bool create);

bool PathExists(const FilePath& path);
bool IsDirectory(const FilePath& path);
// A junction or a folder symbolic link.
bool IsLinkDirectory(const FilePath& path);
// Creates every missing level; an existing path gives IsDirectory of it.
bool CreateDirectories(const FilePath& path);

// folder\base.extension, else folder\base1.extension, base2... the first that does not exist.
// With base and extension null the candidates are the folder itself, then folder1, folder2...
FilePath MakeUniqueFilePath(const FilePath& folder, const wchar_t* base, const wchar_t* extension);

// The platform calls behind the known folders and UNC names, replaceable for what a test
// machine cannot show. A null entry is the platform's call.
struct FilePathApi {
  // SHGetKnownFolderPath: the folder, or an empty path.
  FilePath (*knownFolder)(KnownFolder folder);
  // Same contract as WNetGetUniversalNameW (level 1, UNIVERSAL_NAME_INFOW in the buffer).
  unsigned long (*universalName)(const wchar_t* localPath, unsigned long level, void* buffer,
                                 unsigned long* size);
};
// Installs a table and returns the one installed before.
FilePathApi SetFilePathApiForTesting(FilePathApi api);

}  // namespace zel
