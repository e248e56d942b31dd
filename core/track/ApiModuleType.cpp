#include "core/track/ApiModuleType.h"

namespace zel {

const char* ApiModuleTypeName(u32 type) {
  switch (type) {
    case kApiModuleUnknown:
      return "Unknown";
    case kApiModuleExternal:
      return "External";
    case kApiModuleInternal:
      return "Internal";
    default:
      return "";
  }
}

}  // namespace zel
