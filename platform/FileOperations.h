#pragma once

#include <vector>

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// Operations on whole file-system entries. None throws; every failure is false, -1 or a count.
// An empty path is refused everywhere: the platform would read it as the current folder.

// The files directly in folder whose names end with ".json" (any case), in listing order.
std::vector<FilePath> ListJsonFiles(const FilePath& folder);

// Size in bytes, -1 when the file cannot be opened (a folder cannot).
i64 GetPathSize(const FilePath& file);

// Deletes a file; on failure clears its attributes and tries once more.
bool DeleteFileForced(const FilePath& file);
// Removes an empty folder; a read-only one (ERROR_ACCESS_DENIED) is retried once with its
// attributes cleared.
bool RemoveDirectoryForced(const FilePath& folder);
// Removes an empty folder or a link folder; never the content of a link's target.
bool RemoveDirectoryOnly(const FilePath& folder);

// Removes a file, a link folder, or a folder (with everything below it when recursive).
// Returns the number of entries removed below the path plus one when the path itself went.
// Link folders inside the tree are removed as links, never entered.
int RemovePath(const FilePath& path, bool recursive);

// Removes a folder tree; true when the folder itself went. Failures below only show as a
// false result. A link folder, at the top or inside, is removed as a link and never entered.
bool DeleteTree(const FilePath& folder);

// Deletes a file (or an empty folder) unless the process runs as a service account, which
// must never delete data files; refusals and failures are logged. A path that is already gone
// counts as deleted.
bool DeleteFileChecked(const FilePath& path);

// Moves (renames) a file or folder; with replace an existing target is removed first. The
// target's parent folders are created. The same path on both sides is success.
bool MoveFileReplace(const FilePath& source, const FilePath& target, bool replace);

// Copies a file over any existing target; the target's parent folders are created.
bool CopyFileTo(const FilePath& source, const FilePath& target);

// Where a bad data file goes: folder\Invalid\name when the file's folder or that folder's
// parent is named "JSON" (that exact case), else the file's own path.
FilePath FindInvalidFolderTarget(const FilePath& file);

// Moves a bad data file aside as FindInvalidFolderTarget + suffix (".invalid" when null or
// empty). A file that already carries the suffix, or a folder, is deleted instead
// (DeleteFileChecked); the result is whether the file was moved. A file that is no longer
// there changes nothing.
bool MoveFileAside(const FilePath& file, const wchar_t* suffix);

// Replaces the link-folder test of the removal walks and returns the one before; null restores
// IsLinkDirectory. Links cannot be made under every test platform.
using LinkDirectoryProbe = bool (*)(const FilePath& path);
LinkDirectoryProbe SetLinkDirectoryProbeForTesting(LinkDirectoryProbe probe);

}  // namespace zel
