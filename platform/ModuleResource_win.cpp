#include <windows.h>

#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "platform/ModuleResource.h"

namespace zel {
namespace {

// This library's own folder, with a trailing backslash.
std::wstring OwnModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnModuleFolder), &self))
    return std::wstring();
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool IsRelativePath(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return false;
  if (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) return false;
  return true;
}

}  // namespace

const wchar_t* ResourceId::AsArgument() const {
  return isInteger ? MAKEINTRESOURCEW(id) : name.c_str();
}

ModuleHandle GetResourceDefaultModule() { return nullptr; }

ModuleHandle GetResourceModule(const std::string& modulePath, bool& loadedHere) {
  loadedHere = false;
  if (modulePath.empty()) return GetResourceDefaultModule();
  std::wstring path = Utf8ToWString(modulePath);
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) && module)
    return module;
  if (IsRelativePath(path)) path = OwnModuleFolder() + path;
  module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  loadedHere = module != nullptr;
  return module ? module : GetResourceDefaultModule();
}

size_t LoadResourceBytes(std::vector<u8>& out, const ResourceId& name, const ResourceId& type,
                         ModuleHandle module) {
  out.clear();
  HRSRC info = FindResourceW(module, name.AsArgument(), type.AsArgument());
  if (!info) return 0;
  DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = size ? LoadResource(module, info) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return 0;
  const u8* begin = static_cast<const u8*>(bytes);
  out.assign(begin, begin + size);
  return out.size();
}

size_t LoadResourceFromModule(std::vector<u8>& out, const std::string& modulePath,
                              const std::string& specification) {
  out.clear();
  bool loadedHere = false;
  HMODULE module = GetResourceModule(modulePath, loadedHere);
  ScopedModule owned(loadedHere ? module : nullptr);
  std::wstring type, name;
  SplitResourceSpec(specification, type, name);
  return LoadResourceBytes(out, ToResourceId(name), ToResourceId(type), module);
}

}  // namespace zel
