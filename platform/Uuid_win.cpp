#include "platform/Uuid.h"

#include <windows.h>

#include <rpc.h>

#include "foundation/Guard.h"
#include "foundation/TextConversion.h"
#include "foundation/WindowsError.h"

namespace zel {

std::string NewUuidString() {
  UUID uuid = {};
  // RPC_S_UUID_LOCAL_ONLY still gives a usable identifier.
  const RPC_STATUS created = UuidCreate(&uuid);
  if (created != RPC_S_OK && created != RPC_S_UUID_LOCAL_ONLY) {
    LogWindowsError("NewUuidString", "UuidCreate", static_cast<u32>(created));
  }
  RPC_WSTR text = nullptr;
  const RPC_STATUS converted = UuidToStringW(&uuid, &text);
  if (converted != RPC_S_OK || !text) {
    LogWindowsError("NewUuidString", "UuidToStringW", static_cast<u32>(converted));
    return std::string();
  }
  std::string result;
  try {
    result = WStringToUtf8(reinterpret_cast<const wchar_t*>(text));
  } catch (...) {
    LogCaughtException("NewUuidString");
    result.clear();
  }
  RpcStringFreeW(&text);
  return result;
}

}  // namespace zel
