#include "core/library/ModuleVersion.h"

#include "foundation/Log.h"
#include "platform/DataDirectory.h"

namespace zel {

FilePath ResolveModulePath(const std::string& module, bool fromSdkFolder) {
  const FilePath self = GetSpecialPath(kSpecialPathThisLibraryFile, false);
  if (module.empty()) return self;
  FilePath path(module);
  if (!PathExists(path) && IsRelativePath(path)) {
    path = fromSdkFolder ? GetSdkBinDirectory(path.CStr()) : AppendPath(GetParentPath(self), path);
  }
  if (PathExists(path)) return path;
  for (const wchar_t* extension : {L"exe", L"dll"}) {
    FilePath candidate = ReplaceExtension(path, extension);
    if (PathExists(candidate)) return candidate;
  }
  ZEL_LOG(kLogWarn, "GetVersion: module %s does not exits at %s", module.c_str(),
          path.ToUtf8().c_str());
  return path;
}

u64 VersionField(u64 version, i32 type) {
  if (type < 1 || type > 4) return version;
  return (version >> (16 * (4 - type))) & 0xFFFF;
}

}  // namespace zel
