#pragma once

#include <string>
#include <vector>

#include "foundation/SystemHelpers.h"
#include "foundation/Types.h"

namespace zel {

// A resource type or name: an integer id (as MAKEINTRESOURCE makes it) or a name text.
struct ResourceId {
  bool isInteger = false;
  u16 id = 0;
  std::wstring name;

  // The form FindResourceW takes; valid while this object lives.
  const wchar_t* AsArgument() const;
};

// Copies the resource "type,name" (for example "UCDC_DEFCOPY,110") of the module into out.
// An empty module path searches the host executable; a module that is not loaded yet is mapped
// as data (none of its code runs) for the call. Returns the size copied, 0 when not found.
size_t LoadResourceFromModule(std::vector<u8>& out, const std::string& modulePath,
                              const std::string& resource);

// The module of that name already loaded (its reference count unchanged, loadedHere false) or
// the file mapped as data (loadedHere true; the caller frees it). A relative path is taken
// from this library's folder. Null, meaning the host executable, when neither works.
ModuleHandle GetResourceModule(const std::string& modulePath, bool& loadedHere);
ModuleHandle GetResourceDefaultModule();

// "type,name" -> its two pieces; a missing piece is empty.
void SplitResourceSpec(const std::string& resource, std::wstring& type, std::wstring& name);

// Decimal digits only give an integer id (the low 16 bits); anything else is a name text.
ResourceId ToResourceId(const std::wstring& text);

size_t LoadResourceBytes(std::vector<u8>& out, const ResourceId& name, const ResourceId& type,
                         ModuleHandle module);

}  // namespace zel
