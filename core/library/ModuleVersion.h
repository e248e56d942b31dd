#pragma once

#include <string>

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// The file whose version "GetVersion" reports. Empty module: this library's own file. Else the
// module text as a path; a relative one that does not exist as given is looked for beside
// this library, or with fromSdkFolder in the SDK's machine-wide bin folder; when that file is
// missing too, the same path with the extension "exe", then "dll". A module found nowhere
// gives the last path tried before the extensions (logged).
FilePath ResolveModulePath(const std::string& module, bool fromSdkFolder);

// One field of a packed file version (major in the highest 16 bits): type 1 major, 2 minor,
// 3 build, 4 revision; any other type gives the whole number.
u64 VersionField(u64 version, i32 type);

}  // namespace zel
