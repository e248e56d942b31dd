#include <windows.h>

#include "foundation/Guard.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "foundation/WindowsError.h"
#include "platform/FilePath.h"
#include "platform/ModuleResource.h"

namespace zel {

const wchar_t* ResourceId::AsArgument() const {
  return isInteger ? MAKEINTRESOURCEW(id) : name.c_str();
}

ModuleHandle GetResourceDefaultModule() { return nullptr; }

ModuleHandle GetResourceModule(const std::string& modulePath, bool& loadedHere) {
  loadedHere = false;
  if (modulePath.empty()) return GetResourceDefaultModule();
  std::wstring path = Utf8ToWString(modulePath);
  HMODULE module = nullptr;
  // A module that is not loaded yet (ERROR_MOD_NOT_FOUND) is loaded below.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) && module)
    return module;
  FilePath file(path);
  if (IsRelativePath(file))
    file = AppendPath(GetParentPath(GetSpecialPath(kSpecialPathThisLibrary, false)), file);
  module = LoadLibraryExW(file.CStr(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) LogLastWindowsError("GetResourceModule", "LoadLibraryExW");
  loadedHere = module != nullptr;
  return module ? module : GetResourceDefaultModule();
}

size_t LoadResourceBytes(std::vector<u8>& out, const ResourceId& name, const ResourceId& type,
                         ModuleHandle module) {
  out.clear();
  HRSRC info = FindResourceW(module, name.AsArgument(), type.AsArgument());
  if (!info) {
    // A resource the module does not carry is an answer; anything else is a failure.
    DWORD error = GetLastError();
    if (error != ERROR_RESOURCE_TYPE_NOT_FOUND && error != ERROR_RESOURCE_NAME_NOT_FOUND) {
      LogLastWindowsError("LoadResourceBytes", "FindResourceW");
    }
    return 0;
  }
  DWORD size = SizeofResource(module, info);
  if (size == 0) {
    LogLastWindowsError("LoadResourceBytes", "SizeofResource");
    return 0;
  }
  HGLOBAL loaded = LoadResource(module, info);
  if (!loaded) {
    LogLastWindowsError("LoadResourceBytes", "LoadResource");
    return 0;
  }
  // LockResource sets no error code.
  const void* bytes = LockResource(loaded);
  if (!bytes) return 0;
  const u8* begin = static_cast<const u8*>(bytes);
  out.assign(begin, begin + size);
  return out.size();
}

size_t LoadResourceFromModule(std::vector<u8>& out, const std::string& modulePath,
                              const std::string& resource) try {
  out.clear();
  bool loadedHere = false;
  HMODULE module = GetResourceModule(modulePath, loadedHere);
  ScopedModule owned(loadedHere ? module : nullptr);
  std::wstring type, name;
  SplitResourceSpec(resource, type, name);
  return LoadResourceBytes(out, ToResourceId(name), ToResourceId(type), module);
} catch (...) {
  LogCaughtException("LoadResourceFromModule");
  out.clear();
  return 0;
}

}  // namespace zel
